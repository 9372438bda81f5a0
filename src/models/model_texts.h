// The localised texts the task model shows, one member per text key. Values fetch them here
// when a text is asked for, never at construction.
#pragma once

#include <QString>

namespace velmora {

// Plain keys with their built-in English text.
#define VELM_MODEL_PLAIN_TEXTS(X)                             \
    X(viewSiteBt, "BitTorrent")                               \
    X(unknownFile, "Unknown file")                            \
    X(unknownSize, "Unknown size")                            \
    X(seedingStatusNone, "Not seeding")                       \
    X(seedingStatusSeeding, "Seeding")                        \
    X(seedingStatusRatioReached, "Ratio reached")             \
    X(seedingStatusTimeReached, "Seeding time reached")       \
    X(seedingStatusUserStopped, "Seeding stopped")            \
    X(seedingStatusDeleted, "Torrent removed")                \
    X(seedingStatusSessionReleased, "Session released")       \
    X(seedingStatusInactiveReached, "Inactive limit reached") \
    X(seedingStatusQueued, "Queued for seeding")              \
    X(statusSeeding, "Seeding")                               \
    X(statusFileMissing, "File missing")                      \
    X(statusPending, "Waiting")                               \
    X(statusDownloading, "Downloading")                       \
    X(statusPaused, "Paused")                                 \
    X(statusCompleted, "Completed")                           \
    X(statusError, "Failed")                                  \
    X(statusResuming, "Resuming")                             \
    X(statusPreparing, "Preparing")                           \
    X(statusVerifying, "Verifying")                           \
    X(statusCanceled, "Canceled")                             \
    X(seedRatio, "Ratio")                                     \
    X(subtitlePending, "Waiting to start")                    \
    X(subtitlePaused, "Paused")                               \
    X(subtitleError, "Download failed")                       \
    X(subtitleResuming, "Resuming…")                          \
    X(subtitlePreparing, "Preparing…")                        \
    X(subtitleCanceled, "Canceled")                           \
    X(subtitleWaitingQueue, "Waiting for queue")              \
    X(mainQueue, "Main queue")                                \
    X(laterQueue, "Later")                                    \
    X(categoryAll, "All")                                     \
    X(categoryVideo, "Video")                                 \
    X(categoryAudio, "Audio")                                 \
    X(categoryDocument, "Documents")                          \
    X(categoryImage, "Images")                                \
    X(categoryProgram, "Programs")                            \
    X(categoryArchive, "Archives")                            \
    X(categoryOther, "Other")                                 \
    X(today, "Today")                                         \
    X(yesterday, "Yesterday")                                 \
    X(thisWeek, "This week")                                  \
    X(thisMonth, "This month")                                \
    X(older, "Older")                                         \
    X(activeGroupLabel, "Active")                             \
    X(ungroupedTasks, "No queue")                             \
    X(viewFormList, "List")                                   \
    X(viewFormGrid, "Grid")                                   \
    X(viewDensityComfortable, "Comfortable")                  \
    X(viewDensityCompact, "Compact")                          \
    X(viewGroupSmart, "Smart")                                \
    X(viewGroupDate, "Date")                                  \
    X(viewGroupStatus, "Status")                              \
    X(viewGroupType, "Type")                                  \
    X(viewGroupQueue, "Queue")                                \
    X(viewGroupSite, "Site")                                  \
    X(viewGroupNone, "None")                                  \
    X(viewSortSmart, "Smart")                                 \
    X(viewSortCreated, "Date added")                          \
    X(viewSortName, "Name")                                   \
    X(viewSortSize, "Size")                                   \
    X(viewSortProgress, "Progress")                           \
    X(viewSortSpeed, "Speed")

// Has no data members: each call builds its text anew. A plain text is added by one line in the
// list above, which yields both the declaration here and the definition in the source file. Keys
// must be unique, since a repeated one would declare the same method twice, but wordings may
// repeat: seedingStatusSeeding and statusSeeding both read "Seeding".
class ModelTexts {
public:
// Only the key is used here, so X(today, "Today") becomes "QString today() const;". The second
// argument matters where the methods are defined: there it goes into QStringLiteral, so it has to
// be a string literal and can't be a variable.
#define VELM_DECLARE_TEXT(key, english) QString key() const;
    // The list macro stays defined after this, because the source file expands it again with its
    // own X. The helper macro is dropped right after use so that its name doesn't leak into
    // including files.
    VELM_MODEL_PLAIN_TEXTS(VELM_DECLARE_TEXT)
#undef VELM_DECLARE_TEXT

    QString etaSeconds(qint64 n) const;
    // The number is printed as given, with no plural form and no range check: 1 gives "1 min left"
    // and 0 gives "0 min left".
    QString etaMinutes(qint64 n) const;
    // Takes text where the other two take a number, so the caller decides on the decimals: "1.5"
    // gives "1.5 h left".
    QString etaHours(const QString& n) const;
    // The position is shown without any offset: 1 gives "#1 in queue", and a zero-based index
    // would show its first entry as "#0".
    QString subtitleQueued(qint64 pos) const;
    // Expects wording that is ready to show, such as the result of viewGroupDate(), which gives
    // "Grouped by Date". The value is inserted in a single pass, so braces inside it are not
    // expanded again.
    QString statusViewGroupedByLabel(const QString& dim) const;
    // Here key is the displayed name of the sort order, not a text key: viewSortName() gives
    // "Sorted by Name", whereas the word viewSortName would appear as it stands.
    QString statusViewSortedByLabel(const QString& key) const;
};

// The texts of the current language.
const ModelTexts& modelTexts();

}  // namespace velmora
