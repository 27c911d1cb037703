#include "EndOfJobBoxes.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStringList>

#include <deque>
#include <utility>

#include "controls/ApplicationTitle.h"
#include "controls/DefaultErrorBox.h"
#include "controls/Handlers.h"

namespace EndOfJobBoxes {
namespace {

// An output shared by many sources names this many of them, then how many more there were.
constexpr std::size_t kSourcesNamed = 5;
// Links to directories named in the box; the rest are counted.
constexpr std::size_t kLinksNamed = 5;
// Paths longer than this many characters are shortened in the middle.
constexpr qsizetype kLongestPathShown = 161;

struct Box {
    bool failure;
    QString text;
};

struct Queue {
    std::deque<Box> boxes;
    bool showing = false;
    std::function<void(const QString&)> warningRecorder;
};

Queue& TheQueue()
{
    static Queue queue;
    return queue;
}

void ShowWarning(const QString& text)
{
    if (TheQueue().warningRecorder) {
        TheQueue().warningRecorder(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    DefaultErrorBox::NameUnnamedParts(box, QCoreApplication::translate("EndOfJobBoxes", "Warning"));
    box.exec();
}

// Shows the queued boxes in order. A box's own event loop may run this again for a box queued
// meanwhile; that one waits for the loop below.
void ShowQueued()
{
    Queue& queue = TheQueue();
    if (queue.showing)
        return;
    queue.showing = true;
    while (!queue.boxes.empty()) {
        const Box box = std::move(queue.boxes.front());
        queue.boxes.pop_front();
        RunHandler([&box] {
            if (box.failure)
                DefaultErrorBox::Show(box.text);
            else
                ShowWarning(box.text);
        });
    }
    queue.showing = false;
}

void Enqueue(bool failure, const QString& text)
{
    TheQueue().boxes.push_back({failure, text});
    QMetaObject::invokeMethod(QCoreApplication::instance(), &ShowQueued, Qt::QueuedConnection);
}

// A path as the box shows it. Paths of the file system's full length (a directory passed over
// because its path is too long has one) keep their beginning and their end, with an ellipsis
// in place of the middle, so that the box stays on the screen.
QString Path(const std::string& path)
{
    const QString text = QFile::decodeName(path.c_str());
    if (text.size() <= kLongestPathShown)
        return text;
    const qsizetype kept = (kLongestPathShown - 1) / 2;
    return text.left(kept) + QChar(0x2026) + text.right(kept);
}

// The heading of one part of the box: the text for one thing, or the one for several with
// their number. Both are marked for translation where they are written.
QString Heading(std::size_t count, const char* one, const char* several)
{
    return count == 1 ? QCoreApplication::translate("EndOfJobBoxes", one)
                      : QCoreApplication::translate("EndOfJobBoxes", several).arg(count);
}

QString SkippedText(const std::vector<SkippedDirectory>& skipped)
{
    const SkippedDirectory& first = skipped.front();
    const QString head = Heading(
        skipped.size(),
        QT_TRANSLATE_NOOP("EndOfJobBoxes",
                          "1 directory could not be read, so the bitmaps in it were left out:"),
        QT_TRANSLATE_NOOP(
            "EndOfJobBoxes",
            "%1 directories could not be read, so the bitmaps in them were left out. The first:"));
    return head + QLatin1Char('\n') + Path(first.path) + QLatin1Char('\n') +
           DefaultErrorBox::BoxText(QFile::decodeName(first.reason.c_str()));
}

QString NotFollowedText(const std::vector<std::string>& links)
{
    const QString head = Heading(
        links.size(),
        QT_TRANSLATE_NOOP(
            "EndOfJobBoxes",
            "1 link to a directory was passed over, since the job does not follow such links:"),
        QT_TRANSLATE_NOOP(
            "EndOfJobBoxes",
            "%1 links to directories were passed over, since the job does not follow such links:"));
    QStringList lines{head};
    const std::size_t named = std::min(links.size(), kLinksNamed);
    for (std::size_t i = 0; i < named; ++i)
        lines.append(Path(links[i]));
    if (links.size() > named)
        lines.append(
            QCoreApplication::translate("EndOfJobBoxes", "and %1 more").arg(links.size() - named));
    return lines.join(QLatin1Char('\n'));
}

QString ReplacedText(const std::vector<ReplacedOutput>& replaced)
{
    const ReplacedOutput& first = replaced.front();
    const QString head = Heading(
        replaced.size(),
        QT_TRANSLATE_NOOP(
            "EndOfJobBoxes",
            "1 output file was written more than once, each source replacing the output of the one "
            "before:"),
        QT_TRANSLATE_NOOP(
            "EndOfJobBoxes",
            "%1 output files were written more than once, each source replacing the output of the "
            "one before. The first:"));
    QStringList lines{head, Path(first.output)};
    const std::size_t named = std::min(first.sources.size(), kSourcesNamed);
    for (std::size_t i = 0; i < named; ++i)
        lines.append((i == 0 ? QCoreApplication::translate("EndOfJobBoxes", "from %1")
                             : QCoreApplication::translate("EndOfJobBoxes", "then %1"))
                         .arg(Path(first.sources[i])));
    if (first.sources.size() > named)
        lines.append(QCoreApplication::translate("EndOfJobBoxes", "then %1 more sources")
                         .arg(first.sources.size() - named));
    return lines.join(QLatin1Char('\n'));
}

QString TemporariesLeftText(const std::vector<LeftTemporary>& left)
{
    const QString head = Heading(
        left.size(),
        QT_TRANSLATE_NOOP("EndOfJobBoxes", "1 temporary file of the program could not be removed:"),
        QT_TRANSLATE_NOOP("EndOfJobBoxes",
                          "%1 temporary files of the program could not be removed:"));
    QStringList lines{head};
    const std::size_t named = std::min(left.size(), kLinksNamed);
    for (std::size_t i = 0; i < named; ++i)
        lines.append(Path(left[i].path));
    if (left.size() > named)
        lines.append(
            QCoreApplication::translate("EndOfJobBoxes", "and %1 more").arg(left.size() - named));
    lines.append(DefaultErrorBox::BoxText(QFile::decodeName(left.front().reason.c_str())));
    return lines.join(QLatin1Char('\n'));
}

QString NotDurableText(const JobReport::NotDurable& notDurable)
{
    return QCoreApplication::translate(
               "EndOfJobBoxes",
               "The file system of %1 refused to make the outputs durable (%2). They are "
               "saved, but a power cut soon after the job may lose them.")
        .arg(Path(notDurable.directory), QFile::decodeName(notDurable.reason.c_str()));
}

}  // namespace

void QueueFailure(const QString& text)
{
    Enqueue(true, text);
}

void QueueReport(const QString& text)
{
    Enqueue(false, text);
}

QString ReportText(const JobReport& report)
{
    QStringList parts;
    if (!report.skipped.empty())
        parts.append(SkippedText(report.skipped));
    if (!report.notFollowed.empty())
        parts.append(NotFollowedText(report.notFollowed));
    if (!report.replaced.empty())
        parts.append(ReplacedText(report.replaced));
    if (!report.temporariesLeft.empty())
        parts.append(TemporariesLeftText(report.temporariesLeft));
    for (const JobReport::NotDurable& notDurable : report.notDurable)
        parts.append(NotDurableText(notDurable));
    return parts.join(QStringLiteral("\n\n"));
}

void SetWarningBoxForTesting(std::function<void(const QString& text)> recorder)
{
    TheQueue().warningRecorder = std::move(recorder);
}

}  // namespace EndOfJobBoxes
