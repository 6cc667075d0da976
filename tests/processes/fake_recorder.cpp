// Stands in for the engine in launch tests: writes what it was given to
// $INGEST_HOME/launched.txt, then waits to be killed (at most a minute).
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

int main(int argc, char* argv[])
{
    const char* home = std::getenv("INGEST_HOME");
    if (!home)
        return 1;
    std::string text = "args";
    for (int i = 1; i < argc; ++i)
        text += std::string(" ") + argv[i];
    text += "\npid " + std::to_string(::getpid()) + "\nfds";
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(d))
                text += std::string(" ") + e->d_name;
        ::closedir(d);
    }
    const char* search = std::getenv("LD_LIBRARY_PATH");
    text += std::string("\nlibs ") + (search ? search : "") + "\n";
    const std::string path = std::string(home) + "/launched.txt";
    const std::string temp = path + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
        std::rename(temp.c_str(), path.c_str());
    }
    ::sleep(60);
    return 0;
}
