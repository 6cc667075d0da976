/*
 * Passes an ini file to the saver as its native-encoded name and its bytes; the saver's errors
 * come back as error reports.
 */
#include "settings_saver.h"

#include "inifile.h"

#include <QFile>

TSettingsSaver::TSettingsSaver(const TReportSink& sink)
    : FSaver([&sink](const std::string& error) { sink.Report(true, MsgError, TReportWord::Error, QString::fromStdString(error)); })
{}

void TSettingsSaver::Save(const IniFile& file) { FSaver.Save(QFile::encodeName(file.FileName()).toStdString(), file.Bytes().toStdString()); }
