// What the desktop is told of jobs, on the real main window: the launcher entry's progress and
// the notification of a job that ends while none of the program's windows is active.
//
// DesktopOnOwnBus runs on a session bus of the test's own (CTest starts it under
// dbus-run-session with session-bus.conf, which starts no service on demand), with
// notification-recorder as the notification server and the watch on the launcher entry.
// DesktopWithFileManager adds the recorder's stand-in for the desktop's file manager.
// DesktopWithoutBus runs where no session bus can be reached. Each skips elsewhere.
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QUrl>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Activation.h"
#include "Desktop.h"
#include "EndOfJobBoxes.h"
#include "FileManager.h"
#include "Forms.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "controls/DefaultErrorBox.h"
#include "job/ConvertThread.h"

namespace {

const QString kAppName = QStringLiteral("Quillmere Image convertor");
const QString kDesktopEntry = QStringLiteral("org.quillmere.Convertor");
const QString kLauncherUri = QStringLiteral("application://org.quillmere.Convertor.desktop");

// Qt's messages while a test runs; the program prints nothing of its own about the desktop.
std::vector<QString>& Messages()
{
    static std::vector<QString> messages;
    return messages;
}

void RecordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    Messages().push_back(message);
}

// Shared by both fixtures: the forms, the boxes replaced by recorders, and a job started and
// seen to its end.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateForms();
        DefaultErrorBox::SetErrorBoxForTesting(
            [this](const QString& text) { failureBoxes_.push_back(text); });
        EndOfJobBoxes::SetWarningBoxForTesting([](const QString&) {});
    }

    void TearDown() override
    {
        EXPECT_TRUE(ServeUntil([] { return !Converter || Converter->Finished(); }));
        QCoreApplication::processEvents();
        DefaultErrorBox::SetErrorBoxForTesting({});
        EndOfJobBoxes::SetWarningBoxForTesting({});
        DestroyForms();
    }

    QString Path(const QString& name) const { return FilePath(dir_, name); }

    // Another program's window takes the activation from the main window, or the main window
    // is the active one.
    void ActivateMainWindow(bool mainWindowActive)
    {
        DirForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(DirForm));
        if (mainWindowActive) {
            DirForm->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(DirForm));
            return;
        }
        other_ = std::make_unique<QWindow>();
        other_->resize(50, 50);
        other_->show();
        other_->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(other_.get()));
        ASSERT_EQ(QApplication::activeWindow(), nullptr);
    }

    // Runs a job the way Start does and serves the event loop until its thread has ended and
    // the boxes it queued have opened. The notification, if any, has gone onto the bus with the
    // job's last notice (Settle then waits for it to be recorded).
    static void RunJob(const QString& in, const QString& out)
    {
        DirForm->InDirEdit->setText(in);
        DirForm->OutDirEdit->setText(out);
        DirForm->NextBitBtn->click();
        ASSERT_FALSE(DirForm->NextBitBtn->isEnabled());
        ASSERT_TRUE(ServeUntil([] { return DirForm->NextBitBtn->isEnabled(); }));
        ASSERT_TRUE(ServeUntil([] { return Converter->Finished(); }));
        QCoreApplication::processEvents();
    }

    // Serves the answers to every call the program has made on the session bus so far: the
    // bus answers one connection's calls in order, so once a call of the test's own to the bus
    // itself is answered, the bus has answered the ones before it (a call to a name nobody
    // owns), and the events that bring their answers are served. Without a bus nothing waits.
    static void ServeEveryAnswerOfTheBus()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage)
                << reply.errorMessage().toStdString();
        }
        QCoreApplication::processEvents();
    }

    // Nothing happens without a server, or without a bus: no message, and the window goes
    // idle as soon as the job is done.
    void ExpectQuietUnseenJob()
    {
        ASSERT_TRUE(WriteBmp(Path("in/a.bmp")));
        ActivateMainWindow(false);
        Messages().clear();
        const QtMessageHandler previous = qInstallMessageHandler(&RecordMessage);
        DirForm->InDirEdit->setText(Path("in"));
        DirForm->OutDirEdit->setText(Path("out"));
        DirForm->NextBitBtn->click();
        const bool idle = ServeUntil([] { return DirForm->NextBitBtn->isEnabled(); });
        const bool finished = ServeUntil([] { return Converter->Finished(); });
        ServeEveryAnswerOfTheBus();
        qInstallMessageHandler(previous);
        EXPECT_TRUE(idle && finished);
        for (const QString& message : Messages())
            ADD_FAILURE() << "printed: " << message.toStdString();
    }

    test_support::TempDir dir_;
    std::unique_ptr<QWindow> other_;
    std::vector<QString> failureBoxes_;
};

class DesktopOnOwnBus : public DesktopTest {
protected:
    void SetUp() override
    {
        if (qgetenv("QUILLMERE_TEST_BUS") != "own")
            GTEST_SKIP() << "needs a session bus of its own: CTest runs this test under "
                            "dbus-run-session (Debian package dbus), which is missing";
        DesktopTest::SetUp();
        recorder_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder_.start(QStringLiteral(NOTIFICATION_RECORDER), RecorderArguments());
        ASSERT_TRUE(recorder_.waitForStarted());
        ASSERT_TRUE(WaitForLine([](const QStringList& line) { return line[0] == "ready"; }))
            << "the notification server did not start";
        lines_.clear();
    }

    void TearDown() override
    {
        if (recorder_.state() != QProcess::NotRunning) {
            recorder_.closeWriteChannel();
            if (!recorder_.waitForFinished(10000))
                recorder_.kill();
        }
        if (!IsSkipped())
            DesktopTest::TearDown();
    }

    virtual QStringList RecorderArguments() const { return {}; }

    // Clicks the button key of the newest notification until the window's answer, a recorded
    // line or a condition, has come: the program learns the notification's id from the
    // server's answer, which may still be on its way, and a click before it is not the
    // program's. token goes with each click as its activation token.
    bool ClickButton(const QString& key, const std::function<bool()>& answered,
                     const QByteArray& token = {})
    {
        const auto notes = Recorded(QStringLiteral("Notify"));
        if (notes.empty())
            return false;
        const QByteArray id = notes.back().value(8).toLatin1();
        for (int click = 0; click < 100; ++click) {
            if (!token.isEmpty())
                recorder_.write("token " + id + " " + token + "\n");
            recorder_.write("click " + id + " " + key.toLatin1() + "\n");
            if (ServeUntil(answered, 300))
                return true;
        }
        return false;
    }

    // The recorder's lines so far, split into fields.
    const std::vector<QStringList>& Lines()
    {
        while (recorder_.canReadLine()) {
            QString line = QString::fromUtf8(recorder_.readLine());
            line.chop(1);
            lines_.push_back(line.split(QLatin1Char('\t')));
        }
        return lines_;
    }

    bool WaitForLine(const std::function<bool(const QStringList&)>& wanted)
    {
        std::size_t seen = 0;
        return ServeUntil(
            [&] {
                recorder_.waitForReadyRead(5);
                const auto& lines = Lines();
                for (; seen < lines.size(); ++seen)
                    if (wanted(lines[seen]))
                        return true;
                return false;
            },
            30000);
    }

    // Sends a notification of the test's own and waits for it: everything the job sent
    // before it has been recorded by then, since the bus keeps the order of one sender.
    void Settle()
    {
        Desktop::Notify(QStringLiteral("sentinel"), QString());
        ASSERT_TRUE(WaitForLine([](const QStringList& line) {
            return line[0] == "Notify" && line.value(4) == "sentinel";
        }));
    }

    std::vector<QStringList> Recorded(const QString& kind)
    {
        std::vector<QStringList> found;
        for (const QStringList& line : Lines())
            if (line[0] == kind && line.value(4) != "sentinel")
                found.push_back(line);
        return found;
    }

    QProcess recorder_;
    std::vector<QStringList> lines_;
};

struct UnseenJob {
    const char* name;
    std::vector<const char*> bitmaps;  // under in/
    const char* broken;                // a file under in/ that is not a bitmap, or null
    const char* link;                  // a link under in/ to a directory beside in/, or null
    const char* summary;
    // The body; OUT stands for the output directory, FAILURE for the failure box's first two
    // lines (what failed, and why) made one.
    const char* body;
};

const UnseenJob kUnseenJobs[] = {
    {"three files",
     {"a.bmp", "b.bmp", "c.bmp"},
     nullptr,
     nullptr,
     "Conversion finished",
     "3 files were converted into OUT."},
    {"one file",
     {"a.bmp"},
     nullptr,
     nullptr,
     "Conversion finished",
     "1 file was converted into OUT."},
    {"sources sharing a name",
     {"a/x.bmp", "b/x.bmp"},
     nullptr,
     nullptr,
     "Conversion finished",
     "2 files were converted into OUT.\n1 warning is shown in the program's window."},
    // The walk passes over the link; the warning box tells of it, and so does the notification.
    {"a link to a directory",
     {"a.bmp"},
     nullptr,
     "pictures",
     "Conversion finished",
     "1 file was converted into OUT.\n1 warning is shown in the program's window."},
    {"a failure",
     {},
     "bad.bmp",
     nullptr,
     "Conversion failed",
     "FAILURE\nNo file was converted before it."},
};

TEST_F(DesktopOnOwnBus, AJobThatEndsUnseenSendsOneNotification)
{
    for (const UnseenJob& job : kUnseenJobs) {
        SCOPED_TRACE(job.name);
        const QString in = Path(QString::fromLatin1(job.name) + "/in");
        // A name that a markup-reading server would take for an entity.
        const QString out = Path(QString::fromLatin1(job.name) + "/out & more");
        ASSERT_TRUE(QDir().mkpath(in) && QDir().mkpath(out));
        for (const char* bitmap : job.bitmaps)
            ASSERT_TRUE(WriteBmp(in + "/" + bitmap));
        if (job.broken) {
            QFile broken(in + "/" + job.broken);
            ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
            broken.write("BM this is not a bitmap");
        }
        if (job.link) {
            const QString target = Path(QString::fromLatin1(job.name) + "/elsewhere");
            ASSERT_TRUE(WriteBmp(target + "/b.bmp"));
            ASSERT_TRUE(QFile::link(target, in + "/" + job.link));
        }
        ActivateMainWindow(false);
        RunJob(in, out);
        Settle();

        const auto notes = Recorded(QStringLiteral("Notify"));
        ASSERT_EQ(notes.size(), 1u);
        const QStringList& note = notes.front();
        EXPECT_EQ(note[1], kAppName);
        EXPECT_EQ(note[3], kDesktopEntry);
        EXPECT_EQ(note[4].toStdString(), job.summary);
        // The server reads markup, so the body comes escaped.
        QString body = QString::fromLatin1(job.body).replace("OUT", out);
        if (job.broken) {
            ASSERT_EQ(failureBoxes_.size(), 1u);
            const QStringList box = failureBoxes_.front().split(QLatin1Char('\n'));
            ASSERT_EQ(box[0], "Cannot convert " + in + "/" + job.broken + ":");
            body.replace("FAILURE", box[0] + " " + box[1]);
            failureBoxes_.clear();
        }
        EXPECT_EQ(
            note[5].toStdString(),
            body.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("\\n")).toStdString());
        EXPECT_EQ(note[6], kDesktopEntry);
        EXPECT_TRUE(note[7].startsWith(QStringLiteral("default,")));
        lines_.clear();
    }
}

// The window's notices given by hand, after a real job has ended: the notification waits from
// done until the job's last notice, and only the newest job's last notice sends it, once.
TEST_F(DesktopOnOwnBus, AnUnseenJobIsToldOfOnItsLastNotice)
{
    ASSERT_TRUE(WriteBmp(Path("in/a.bmp")) && QDir().mkpath(Path("out")));
    ActivateMainWindow(true);
    RunJob(Path("in"), Path("out"));
    Settle();
    ASSERT_TRUE(Recorded(QStringLiteral("Notify")).empty());
    // Each Settle below waits for a sentinel of its own.
    lines_.clear();

    ActivateMainWindow(false);
    DirForm->done();
    // Whatever done queued has run before the sentinel is sent.
    QCoreApplication::processEvents();
    Settle();
    EXPECT_TRUE(Recorded(QStringLiteral("Notify")).empty()) << "sent before the last notice";
    lines_.clear();
    {
        const Convert replaced(*DirForm);  // a job that a later Start has replaced
        DirForm->LastNotice(replaced);
    }
    Settle();
    EXPECT_TRUE(Recorded(QStringLiteral("Notify")).empty()) << "sent on another job's last notice";
    lines_.clear();

    DirForm->LastNotice(*Converter);
    Settle();
    const auto notes = Recorded(QStringLiteral("Notify"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0][4].toStdString(), "Conversion finished");
    EXPECT_EQ(notes[0][5],
              QStringLiteral("1 file was converted into %1.").arg(Path("out")).toHtmlEscaped())
        << notes[0][5].toStdString();
    lines_.clear();
    DirForm->LastNotice(*Converter);
    Settle();
    EXPECT_TRUE(Recorded(QStringLiteral("Notify")).empty()) << "sent twice";
}

TEST_F(DesktopOnOwnBus, AClickOnTheNotificationBringsTheWindowUp)
{
    ASSERT_TRUE(WriteBmp(Path("in/a.bmp")));
    ActivateMainWindow(false);
    RunJob(Path("in"), Path("out"));
    // No sentinel here: it would replace the job's notification.
    ASSERT_TRUE(WaitForLine([](const QStringList& line) { return line[0] == "Notify"; }));
    const auto notes = Recorded(QStringLiteral("Notify"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(DirForm->isActiveWindow());
    // The program learns the notification's id from the server's answer, which may still be
    // on its way: a click before it is not the program's, and the click is repeated.
    bool active = false;
    for (int click = 0; click < 100 && !active; ++click) {
        recorder_.write("click " + notes.front().value(8).toLatin1() + "\n");
        active = ServeUntil([] { return DirForm->isActiveWindow(); }, 300);
    }
    EXPECT_TRUE(active);
}

TEST_F(DesktopOnOwnBus, AJobTheUserWatchesSendsNoNotification)
{
    ASSERT_TRUE(WriteBmp(Path("in/a.bmp")));
    ActivateMainWindow(true);
    RunJob(Path("in"), Path("out"));
    Settle();
    EXPECT_TRUE(Recorded(QStringLiteral("Notify")).empty());
}

TEST_F(DesktopOnOwnBus, TheLauncherEntryShowsTheJobThenHidesItsProgress)
{
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"})
        ASSERT_TRUE(WriteBmp(Path(QStringLiteral("in/") + name)));
    ActivateMainWindow(true);
    RunJob(Path("in"), Path("out"));
    Settle();

    const auto updates = Recorded(QStringLiteral("Update"));
    ASSERT_GE(updates.size(), 2u);
    for (const QStringList& update : updates)
        EXPECT_EQ(update.value(1), kLauncherUri);
    // While the job runs: progress from 0 to 1, shown; at its end only the progress is hidden.
    double last = -1;
    for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
        SCOPED_TRACE(updates[i].join(' ').toStdString());
        EXPECT_EQ(updates[i].value(3), "true");
        bool number = false;
        const double progress = updates[i].value(2).toDouble(&number);
        ASSERT_TRUE(number);
        EXPECT_GE(progress, std::max(last, 0.0));
        EXPECT_LE(progress, 1.0);
        last = progress;
    }
    EXPECT_EQ(updates.front().value(2), "0");
    EXPECT_EQ(updates.back().value(2), "-");
    EXPECT_EQ(updates.back().value(3), "false");
}

TEST_F(DesktopOnOwnBus, ProgressFasterThanTheIntervalSendsOnlyTheLatestValue)
{
    Desktop::TaskbarProgress progress;
    // No event is served inside the loop, so the interval cannot end there however long the
    // loop takes: the first value went out, the rest wait.
    for (int percent = 1; percent <= 100; ++percent)
        progress.Show(percent / 100.0);
    ASSERT_TRUE(WaitForLine(
        [](const QStringList& line) { return line[0] == "Update" && line.value(2) == "1"; }));
    progress.Hide();
    Settle();
    const auto updates = Recorded(QStringLiteral("Update"));
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0].value(2), "0.01");
    EXPECT_EQ(updates[1].value(2), "1");
    EXPECT_EQ(updates[2].value(3), "false");
}

TEST_F(DesktopOnOwnBus, NoNotificationServerMeansNothingHappens)
{
    recorder_.closeWriteChannel();
    ASSERT_TRUE(recorder_.waitForFinished(10000));
    ExpectQuietUnseenJob();
}

// Open from the desktop (a file manager, through gapplication) while the window is idle: the
// folder reaches the input edit byte for byte, whatever its name; the output edit stays.
TEST_F(DesktopOnOwnBus, OpenPutsTheFolderIntoTheInputEditByteForByte)
{
    ASSERT_EQ(Activation::ClaimBusName({}), Activation::Start::Owned);
    const std::string base = dir_.Path().string();
    const std::string latin1 = base + "/caf\xe9 & co";  // no valid UTF-8
    const std::string spaced = base + "/two words";
    for (const std::string& folder : {latin1, spaced})
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(WriteBmp(QFile::decodeName(QByteArray::fromStdString(spaced)) + "/a.bmp"));
    const struct {
        const char* name;
        std::string argument;
        std::string folder;
    } kOpened[] = {
        {"a folder whose name is no valid UTF-8", latin1, latin1},
        {"a file: its folder", spaced + "/a.bmp", spaced},
        {"a folder given with a slash at its end", spaced + "/", spaced},
        {"a folder given as an address", "file://" + spaced, spaced},
    };
    DirForm->OutDirEdit->setText(QStringLiteral("/somewhere"));
    // The name's bytes reach gapplication through a file: a QProcess argument is text.
    const auto launch = [&](const std::string& argument) {
        QFile file(Path("argument"));
        if (!file.open(QIODevice::WriteOnly) || file.write(argument.c_str()) < 0)
            return -1;
        file.close();
        QProcess gapplication;
        gapplication.setProcessChannelMode(QProcess::ForwardedChannels);
        gapplication.start(QStringLiteral("sh"),
                           {"-c",
                            "exec gapplication launch org.quillmere.Convertor \"$(cat \"$1\")\"",
                            "sh", Path("argument")});
        if (!gapplication.waitForStarted() || !ServeUntil([&] {
                return gapplication.state() == QProcess::NotRunning ||
                       gapplication.waitForFinished(5);
            }))
            return -1;
        return gapplication.exitCode();
    };
    for (const auto& opened : kOpened) {
        SCOPED_TRACE(opened.name);
        DirForm->InDirEdit->setText(QStringLiteral("/"));
        ASSERT_EQ(launch(opened.argument), 0);
        EXPECT_EQ(DirForm->InDirEdit->Path(), opened.folder);
        EXPECT_EQ(DirForm->OutDirEdit->text(), "/somewhere");
    }
    // Other addresses are refused, and the edit keeps what it had: other schemes, with a host
    // or with none (a path after "///" is still no local folder).
    for (const char* refused : {"smb://server/pictures", "trash:///", "sftp:///tmp"}) {
        SCOPED_TRACE(refused);
        EXPECT_NE(launch(refused), 0);
        EXPECT_EQ(DirForm->InDirEdit->Path(), spaced);
    }
}

class DesktopWithFileManager : public DesktopOnOwnBus {
protected:
    QStringList RecorderArguments() const override { return {QStringLiteral("--file-manager")}; }
};

// The notification of a job that ended unseen has a button that asks the file manager for
// the job's outputs, or for the file the job failed on, with the click's activation token.
TEST_F(DesktopWithFileManager, TheNotificationsButtonShowsTheOutputsOrTheFailedFile)
{
    const struct {
        const char* name;
        bool broken;
        const char* key;
        const char* label;
        const char* method;
        const char* shown;  // under the job's folder
    } kButtons[] = {
        {"a job that went well", false, Desktop::kOpenOutputFolderAction, "Open the output folder",
         "ShowFolders", "out & more"},
        {"a job that failed", true, Desktop::kShowFailedFileAction, "Show the file", "ShowItems",
         "in/bad.bmp"},
    };
    for (const auto& button : kButtons) {
        SCOPED_TRACE(button.name);
        const QString job = Path(QString::fromLatin1(button.name));
        ASSERT_TRUE(QDir().mkpath(job + "/in") && QDir().mkpath(job + "/out & more"));
        ASSERT_TRUE(WriteBmp(job + "/in/a.bmp"));
        if (button.broken) {
            QFile broken(job + "/in/bad.bmp");
            ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
            broken.write("BM this is not a bitmap");
        }
        ActivateMainWindow(false);
        RunJob(job + "/in", job + "/out & more");
        ASSERT_TRUE(WaitForLine([](const QStringList& line) { return line[0] == "Notify"; }));
        EXPECT_TRUE(Recorded(QStringLiteral("Notify"))
                        .back()
                        .value(7)
                        .endsWith(QStringLiteral(",%1,%2").arg(button.key, button.label)));
        const QString method = QString::fromLatin1(button.method);
        ASSERT_TRUE(ClickButton(
            QString::fromLatin1(button.key),
            [&] {
                recorder_.waitForReadyRead(5);
                return !Recorded(method).empty();
            },
            "token-of-the-click"));
        const QStringList shown = Recorded(method).front();
        EXPECT_EQ(QUrl(shown.value(1)).toLocalFile(), job + "/" + button.shown);
        EXPECT_EQ(shown.value(2), "token-of-the-click");
        failureBoxes_.clear();
        lines_.clear();
    }
}

// A folder whose name is no valid UTF-8 reaches the file manager as the bytes of its name,
// each outside the unreserved ones percent-encoded.
TEST_F(DesktopWithFileManager, TheFileManagerGetsANamesBytesPercentEncoded)
{
    const std::string folder = dir_.Path().string() + "/caf\xe9 50%";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const QString encoded =
        QStringLiteral("file://%1/caf%E9%2050%25")
            .arg(QString::fromLatin1(
                QByteArray::fromStdString(dir_.Path().string()).toPercentEncoding("/")));
    const struct {
        const char* method;
        std::function<void()> show;
        QString uri;
    } kShown[] = {
        {"ShowFolders", [&] { FileManager::ShowFolder(folder, QStringLiteral("id-1")); }, encoded},
        {"ShowItems", [&] { FileManager::ShowFile(folder + "/b\xfc.bmp", QStringLiteral("id-2")); },
         encoded + QStringLiteral("/b%FC.bmp")},
    };
    for (const auto& shown : kShown) {
        SCOPED_TRACE(shown.method);
        shown.show();
        const QString method = QString::fromLatin1(shown.method);
        ASSERT_TRUE(WaitForLine([&](const QStringList& line) { return line[0] == method; }));
        const QStringList line = Recorded(method).front();
        EXPECT_EQ(line.value(1).toStdString(), shown.uri.toStdString());
        lines_.clear();
    }
}

// Where no file manager serves org.freedesktop.FileManager1, xdg-open opens the folder.
TEST_F(DesktopOnOwnBus, WithoutAFileManagerTheButtonOpensTheFolderWithXdgOpen)
{
    ASSERT_TRUE(QDir().mkpath(Path("bin")) && QDir().mkpath(Path("out")));
    QFile xdgOpen(Path("bin/xdg-open"));
    ASSERT_TRUE(xdgOpen.open(QIODevice::WriteOnly));
    xdgOpen.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Path("opened.tmp") + "'\nmv '" +
                   Path("opened.tmp") + "' '" + Path("opened") + "'\n")
                      .toUtf8());
    xdgOpen.close();
    ASSERT_TRUE(xdgOpen.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(Path("bin")) + ":" + path);
    ASSERT_TRUE(WriteBmp(Path("in/a.bmp")));
    ActivateMainWindow(false);
    RunJob(Path("in"), Path("out"));
    ASSERT_TRUE(WaitForLine([](const QStringList& line) { return line[0] == "Notify"; }));
    const bool opened = ClickButton(QString::fromLatin1(Desktop::kOpenOutputFolderAction),
                                    [&] { return QFile::exists(Path("opened")); });
    qputenv("PATH", path);
    ASSERT_TRUE(opened);
    QFile arguments(Path("opened"));
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    EXPECT_EQ(QUrl(QString::fromUtf8(arguments.readAll()).trimmed()).toLocalFile(), Path("out"));
}

// In a German session the notification and its buttons speak German; the failure's own line
// is the failure box's, which stays as the program writes it.
class DesktopInGerman : public DesktopWithFileManager {
protected:
    void SetUp() override
    {
        if (QLocale().language() != QLocale::German)
            GTEST_SKIP() << "runs in a German session: CTest starts it with LANG=de_DE.UTF-8";
        DesktopWithFileManager::SetUp();
    }
};

TEST_F(DesktopInGerman, TheNotificationAndItsButtonsAreGerman)
{
    const struct {
        const char* name;
        std::vector<const char*> bitmaps;
        bool broken;
        const char* summary;
        const char* lastLine;  // OUT stands for the output directory
        const char* button;    // key and label
    } kJobs[] = {
        {"zwei Dateien",
         {"a.bmp", "b.bmp"},
         false,
         "Umwandlung abgeschlossen",
         "2 Dateien wurden in OUT umgewandelt.",
         "open-output-folder,Ausgabeordner öffnen"},
        {"eine Datei",
         {"a.bmp"},
         false,
         "Umwandlung abgeschlossen",
         "1 Datei wurde in OUT umgewandelt.",
         "open-output-folder,Ausgabeordner öffnen"},
        {"ein Fehler",
         {},
         true,
         "Umwandlung fehlgeschlagen",
         "Vor dem Fehler wurde keine Datei umgewandelt.",
         "show-failed-file,Datei anzeigen"},
    };
    for (const auto& job : kJobs) {
        SCOPED_TRACE(job.name);
        const QString in = Path(QString::fromLatin1(job.name) + "/in");
        const QString out = Path(QString::fromLatin1(job.name) + "/out");
        ASSERT_TRUE(QDir().mkpath(in) && QDir().mkpath(out));
        for (const char* bitmap : job.bitmaps)
            ASSERT_TRUE(WriteBmp(in + "/" + bitmap));
        if (job.broken) {
            QFile broken(in + "/bad.bmp");
            ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
            broken.write("BM this is not a bitmap");
        }
        ActivateMainWindow(false);
        RunJob(in, out);
        Settle();
        const auto notes = Recorded(QStringLiteral("Notify"));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0][4].toStdString(), job.summary);
        const QString body = notes[0][5];
        EXPECT_TRUE(body.endsWith(QString::fromUtf8(job.lastLine).replace("OUT", out)))
            << body.toStdString();
        EXPECT_EQ(notes[0][7].toStdString(), std::string("default,Anzeigen,") + job.button);
        failureBoxes_.clear();
        lines_.clear();
    }
}

// The notification's texts for each way a job can end, in English: the plural forms come from
// the program's English catalogue, and a folder's name is taken as it is, whatever place
// markers it holds.
TEST(JobEndNoticeTexts, CountTheFilesTheOutputFolderAndTheWarnings)
{
    const std::string out = "/home/u/out %1 & 50%";
    const struct {
        std::size_t converted;
        bool failed;
        std::size_t warnings;
        const char* summary;
        const char* body;
    } kEnds[] = {
        {0, false, 0, "Conversion finished", "No file was converted."},
        {1, false, 0, "Conversion finished", "1 file was converted into OUT."},
        {12, false, 0, "Conversion finished", "12 files were converted into OUT."},
        {1, false, 1, "Conversion finished",
         "1 file was converted into OUT.\n1 warning is shown in the program's window."},
        {2, false, 3, "Conversion finished",
         "2 files were converted into OUT.\n3 warnings are shown in the program's window."},
        {0, true, 0, "Conversion failed", "WHAT\nNo file was converted before it."},
        {1, true, 0, "Conversion failed", "WHAT\n1 file was converted into OUT before it."},
        {3, true, 0, "Conversion failed", "WHAT\n3 files were converted into OUT before it."},
    };
    for (const auto& end : kEnds) {
        SCOPED_TRACE(std::to_string(end.converted) + (end.failed ? " failed" : "") + ", " +
                     std::to_string(end.warnings) + " warnings");
        Desktop::JobEndNotice notice;
        notice.Started(out);
        if (end.failed)
            notice.Failed(QStringLiteral("WHAT"), end.converted, "/home/u/in/bad.bmp");
        else
            for (std::size_t i = 0; i < end.converted; ++i)
                notice.FileConverted();
        notice.Reported(end.warnings);
        EXPECT_EQ(notice.Summary().toStdString(), end.summary);
        EXPECT_EQ(notice.Body().toStdString(),
                  QString::fromLatin1(end.body)
                      .replace(QStringLiteral("OUT"), QString::fromStdString(out))
                      .toStdString());
    }
}

class DesktopWithoutBus : public DesktopTest {
protected:
    void SetUp() override
    {
        if (qgetenv("QUILLMERE_TEST_BUS") != "none")
            GTEST_SKIP() << "runs where no session bus can be reached (CTest points "
                            "DBUS_SESSION_BUS_ADDRESS nowhere)";
        DesktopTest::SetUp();
    }

    void TearDown() override
    {
        if (!IsSkipped())
            DesktopTest::TearDown();
    }
};

TEST_F(DesktopWithoutBus, NothingHappensAndNothingIsPrinted)
{
    ExpectQuietUnseenJob();
    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
}

}  // namespace
