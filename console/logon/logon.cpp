#include "logon.h"

#include "access.h"
#include "messages.h"
#include "station.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QUrl>

QString TGioShareConnector::ShareUrl(const QString& path)
{
    QString server, share, rest;
    if (!SplitUncPath(path, server, share, rest))
        return QString();
    QUrl url;
    url.setScheme(QStringLiteral("smb"));
    url.setHost(server);
    url.setPath(u'/' + share + u'/');
    return url.toString(QUrl::FullyEncoded);
}

bool TGioShareConnector::Connect(const QString& path, const QString& user, const QString& password, QString& error)
{
    const QString url = ShareUrl(path);
    if (url.isEmpty()) {
        error = QStringLiteral("not a network path \\\\SERVER\\share");
        return false;
    }
    QString domain;
    QString name = user;
    if (name.contains(u'\\')) {
        domain = name.section(u'\\', 0, 0);
        name = name.section(u'\\', 1);
    }
    QProcess gio;
    gio.setProcessChannelMode(QProcess::MergedChannels);
    gio.start(QStringLiteral("gio"), {QStringLiteral("mount"), url});
    if (!gio.waitForStarted(5000)) {
        error = QStringLiteral("gio can not be started (package libglib2.0-bin, with gvfs-backends for SMB): ") + gio.errorString();
        return false;
    }
    // The questions gio asks, in order: user, domain, password. An empty line takes its default.
    QByteArray answers = name.toUtf8() + '\n' + domain.toUtf8() + '\n' + password.toUtf8() + '\n';
    gio.write(answers);
    answers.fill('\0');
    gio.closeWriteChannel();
    if (!gio.waitForFinished(FTimeoutMs)) {
        gio.kill();
        gio.waitForFinished(2000);
        error = QStringLiteral("no answer from the server within %1 s").arg(FTimeoutMs / 1000);
        return false;
    }
    const QString output = QString::fromUtf8(gio.readAll()).trimmed();
    if (gio.exitStatus() == QProcess::NormalExit && gio.exitCode() == 0)
        return true;
    if (output.contains(QLatin1String("already mounted"), Qt::CaseInsensitive))
        return true;
    // The last line is gio's reason; the lines before it are its questions.
    error = output.section(u'\n', -1).trimmed();
    if (error.isEmpty())
        error = QStringLiteral("gio mount ended with code %1").arg(gio.exitCode());
    return false;
}

int LoginToPaths(const TConfigLogin& login, TShareConnector& connector,
                 const std::function<void(const QString& message, const QString& detail)>& report)
{
    int connected = 0;
    for (const TConfigLogin::TEntry& entry : login.Entries) {
        QString error;
        if (connector.Connect(entry.Path, entry.User, DecryptString(entry.Password, KeyText()), error))
            ++connected;
        else if (report)
            report(QStringLiteral("can not login to path : ") + entry.Path, error);
    }
    return connected;
}

void LoginToPaths(QWidget* parent, const TConsoleConfig& config, TShareConnector* connector, std::function<void()> finished)
{
    if (!KeyTextError().isEmpty())
        qWarning("login key: %s", qUtf8Printable(KeyTextError()));
    if (config.Login.Entries.empty()) {
        if (finished)
            finished();
        return;
    }
    // Without the cipher every stored password would read as empty: say why once.
    if (!CipherCheck().isEmpty())
        ShowMessageLater(parent, CipherCheck(), QMessageBox::Critical);
    QPointer<QWidget> target(parent);
    QThread* worker = QThread::create([login = config.Login, connector, target, finished = std::move(finished)] {
        TGioShareConnector gio;
        QStringList failures;
        LoginToPaths(login, connector ? *connector : gio, [&failures](const QString& message, const QString& detail) {
            // The operator's text stays exact; the reason goes to the log output for the engineer.
            qWarning("%s (%s)", qUtf8Printable(message), qUtf8Printable(detail));
            failures << message;
        });
        QMetaObject::invokeMethod(
            qApp,
            [target, failures, finished] {
                if (!failures.isEmpty())
                    ShowMessageLater(target, failures.join(u'\n'), QMessageBox::Critical);
                if (finished)
                    finished();
            },
            Qt::QueuedConnection);
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}
