// What the desktop is told about jobs, over the session bus (D-Bus):
// - the progress of a running job on the program's task-bar or dock entry: the launcher-entry
//   signal com.canonical.Unity.LauncherEntry.Update, which KDE Plasma's task manager, Ubuntu's
//   dock and Dash to Dock read;
// - a notification (org.freedesktop.Notifications) when a job ends unseen (JobEndNotice), with
//   an action that shows the job's outputs, or the file it failed on, in the file manager.
// Every message is sent without waiting for an answer: without a session bus, or without a
// notification server, nothing happens, nothing is printed and the window never waits.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace Desktop {

// The desktop entry the program is installed with, without ".desktop": the application id.
inline constexpr const char* kDesktopEntry = QUILLMERE_APP_ID;
// Launcher-entry updates are sent at most this often; a dock redraws on each one.
inline constexpr int kProgressIntervalMs = 200;

// The task-bar entry's progress. Main thread only.
class TaskbarProgress : public QObject {
    Q_OBJECT

public:
    explicit TaskbarProgress(QObject* parent = nullptr);

    // Shows fraction (0 to 1) on the entry. A value that comes sooner than
    // kProgressIntervalMs after the last update sent waits for the end of that interval;
    // only the latest waiting value is sent.
    void Show(double fraction);
    // Takes the progress off the entry, at once.
    void Hide();

private:
    void SendWaiting();

    QTimer interval_;
    double waiting_ = -1;  // the value to send at the end of the interval; -1 for none
};

// A button of a notification: its key, its label, and what it does, given the activation
// token the server sent with the click (empty where it sends none).
struct NotificationAction {
    QString key;
    QString label;
    std::function<void(const QString& token)> run;
};

// Sends a notification with the application's name and icon. It replaces the program's
// previous notification where the server still shows that one. The body is given as plain
// text; it is escaped for servers that read markup. A click on the notification (its default
// action) runs clicked; a click on action's button (where action has a key) runs action.
void Notify(const QString& summary, const QString& body, std::function<void()> clicked = {},
            NotificationAction action = {});

// The keys of the end-of-job notification's buttons.
inline constexpr const char* kOpenOutputFolderAction = "open-output-folder";
inline constexpr const char* kShowFailedFileAction = "show-failed-file";

// Tells the desktop of a job that ended while none of the program's windows was active: one
// notification once the job has sent its last notice (a failure and the end-of-job report
// come after done). Main thread only.
class JobEndNotice : public QObject {
    Q_OBJECT

public:
    explicit JobEndNotice(QObject* parent = nullptr);

    // What a click on the notification does (the main window brings itself up).
    void SetOnClick(std::function<void()> clicked) { clicked_ = std::move(clicked); }

    // A job has started, writing into outputDirectory (the job's own bytes; a relative one is
    // taken from the current directory of this moment). A notification still waiting for the
    // previous job's last notice is sent first.
    void Started(const std::string& outputDirectory);
    void FileConverted() { ++converted_; }
    // The job's done; unseen when no window of the program is active. The notification waits
    // for the job's last notice.
    void Ended(bool unseen);
    // The job's last notice: the notification that waits for it goes out.
    void LastNotice();
    // The job's failure: what failed, in one line, the files written before it, and the path
    // of the file (or input directory) it failed on, empty when none.
    void Failed(const QString& what, std::size_t converted, const std::string& source);
    // Warnings the end-of-job box lists.
    void Reported(std::size_t warnings) { warnings_ = warnings; }

    // The notification's texts for the job as reported so far.
    QString Summary() const;
    QString Body() const;

private:
    void Send();

    std::function<void()> clicked_;
    bool waiting_ = false;  // a notification waits for the job's last notice
    QString outputDirectory_;
    std::string outputFolder_;  // where the outputs are, as an absolute path
    std::size_t converted_ = 0;
    bool failed_ = false;
    QString failure_;
    std::string failedSource_;  // absolute, or empty
    std::size_t warnings_ = 0;
};

}  // namespace Desktop
