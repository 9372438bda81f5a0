/*
 * Splits a task's links into a public form for the saved record and the full form for the store,
 * then joins the two on load. forFile makes the split, restore undoes it and forget drops a task's
 * entry. They share written_, the text last stored for each task id, which spares a store call
 * while the links stay the same.
 */
#include "link/link_secrets.h"

#include "store/credentials.h"
#include "store/state_file.h"

#include <QStringList>

#include <array>

namespace velmora::engine {

namespace {

QString storeKey(const QString& taskId) {
    return QStringLiteral("task.links.") + taskId;
}

// The links of a task that can carry secrets, by the name the store keeps them under.
std::array<std::pair<const char*, QString Task::*>, 4> linkFields() {
    return {{{"url", &Task::url},
             {"originUrl", &Task::originUrl},
             {"effectiveUrl", &Task::effectiveUrl},
             {"proxyUrl", &Task::proxyUrl}}};
}

}  // namespace

Task TaskLinkSecrets::forFile(const Task& task) {
    Task kept = task;
    Json whole = Json::object();
    for (const auto& [name, field] : linkFields()) {
        const QString value = task.*field;
        kept.*field = publicLink(value);
        if (kept.*field != value)
            whole[name] = value.toStdString();
    }
    // What a task of another kind keeps (stream playlists, resolved media links) by its place.
    if (!task.job.empty()) {
        Json jobLinks = Json::object();
        // flatten maps each leaf to its JSON pointer, so {"a":[{"u":"x"}]} becomes "/a/0/u" with
        // "x". It is a separate copy, which lets kept.job be edited during the loop.
        const Json flat = task.job.flatten();
        for (const auto& [pointer, value] : flat.items()) {
            if (!value.is_string())
                continue;
            const QString text = QString::fromStdString(value.get<std::string>());
            const QString shown = publicLink(text);
            if (shown != text) {
                kept.job[Json::json_pointer(pointer)] = shown.toStdString();
                jobLinks[pointer] = text.toStdString();
            }
        }
        if (!jobLinks.empty())
            whole["job"] = std::move(jobLinks);
    }
    const QString text = whole.empty() ? QString() : QString::fromStdString(whole.dump());
    // An unknown id yields an empty string, so a task seen for the first time without secrets
    // causes no store call. One that has lost its secrets gets its entry removed.
    if (written_.value(task.id) != text) {
        if (text.isEmpty())
            store_.remove(storeKey(task.id));
        else
            store_.write(storeKey(task.id), text);
        written_.insert(task.id, text);
    }
    return kept;
}

void TaskLinkSecrets::restore(Task& task) {
    const auto text = store_.read(storeKey(task.id));
    if (!text)
        return;
    const Json whole = Json::parse(text->toStdString(), nullptr, false);
    if (!whole.is_object())
        return;
    for (const auto& [name, field] : linkFields()) {
        // If the task has since moved to another address, the public forms differ and the old full
        // link is left unused.
        const QString value = jsonString(whole, name);
        // Only the link this task still has, with its secrets.
        if (!value.isEmpty() && publicLink(value) == task.*field)
            task.*field = value;
    }
    if (const auto links = whole.find("job"); links != whole.end() && links->is_object()) {
        for (const auto& [pointer, value] : links->items()) {
            if (!value.is_string())
                continue;
            const Json::json_pointer place(pointer);
            const std::string shown = publicLink(QString::fromStdString(value)).toStdString();
            // The place is tested first because at() throws for a missing one, as when the job's
            // list has become shorter.
            if (task.job.contains(place) && task.job.at(place) == shown)
                task.job.at(place) = value;
        }
    }
    // Lets the next forFile compare with what the store already holds.
    written_.insert(task.id, *text);
}

void TaskLinkSecrets::forget(const QString& taskId) {
    store_.remove(storeKey(taskId));
    // Without this, a later forFile with the same links would take them as stored and skip the
    // write.
    written_.remove(taskId);
}

}  // namespace velmora::engine
