// The boxes that follow the end of a job: the failure box (the default error box) and the
// warning box that accounts for what the job passed over (directories that could not be read,
// links to directories that are not followed) or replaced. They open once the job's notice has
// returned, one after another in the order they were queued: a box waits until the one before
// it has been closed.
#pragma once

#include <QString>

#include <functional>

#include "job/JobReport.h"

namespace EndOfJobBoxes {

// The failure box's text goes through the default error box (its full-stop rule included).
void QueueFailure(const QString& text);
// A warning box: warning icon, the application title, one OK button.
void QueueReport(const QString& text);

// The warning box's text for a job's report.
QString ReportText(const JobReport& report);

// Replaces the warning box by a recorder that receives its text; an empty function restores
// the real box. (The failure box has its recorder in DefaultErrorBox.)
void SetWarningBoxForTesting(std::function<void(const QString& text)> recorder);

}  // namespace EndOfJobBoxes
