// Test helper: the "other process" of the shared-memory tests.
//   sharedmem_helper create|open NAMESPACE NAME SIZE
// prints "ok VIEWSIZE DEFAULTSIZE" (DEFAULTSIZE: the process-wide size before the call) or
// "fail ERROR", then takes commands from standard input, one a line:
//   write TEXT   writes TEXT at the start of the area, prints "written N"
//   read N       prints "read " + the first N bytes up to the first zero byte
//   close        closes the area, prints "closed"
// and ends (closing the area) at the end of input.
#include "sharefilemap.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << "Usage: sharedmem_helper create|open NAMESPACE NAME SIZE (then commands on standard input)\n";
        return 0;
    }
    if (argc != 5) {
        std::cerr << "usage: sharedmem_helper create|open NAMESPACE NAME SIZE\n";
        return 2;
    }
    const std::size_t before = TShareFileMap::SharedSize();
    TShareFileMap area(argv[2], argv[3], std::strcmp(argv[1], "create") == 0, std::strtoull(argv[4], nullptr, 10));
    if (area.IsOpen())
        std::cout << "ok " << area.ViewSize() << ' ' << before << std::endl;
    else
        std::cout << "fail " << area.LastError() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("write ", 0) == 0) {
            const std::string text = line.substr(6);
            area.WriteString2SharedMem(text);
            std::cout << "written " << std::min(text.size(), area.ViewSize()) << std::endl;
        } else if (line.rfind("read ", 0) == 0) {
            const std::string bytes = area.ReadStringFromSharedMem(std::strtoull(line.c_str() + 5, nullptr, 10));
            std::cout << "read " << bytes.c_str() << std::endl;
        } else if (line == "close") {
            area.CloseSharedFileMappnig();
            std::cout << "closed" << std::endl;
        }
    }
    return 0;
}
