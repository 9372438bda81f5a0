// A set of texts that remembers insertion order: checked tasks are deleted in the order they
// were checked, plugin hooks are listed in the order they started.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

namespace velmora {

class OrderedStringSet {
public:
    bool contains(const QString& value) const { return set_.contains(value); }
    // False when the value was already there (its place is kept).
    bool insert(const QString& value) {
        if (set_.contains(value))
            return false;
        set_.insert(value);
        order_.append(value);
        return true;
    }
    bool remove(const QString& value) {
        if (!set_.remove(value))
            return false;
        order_.removeOne(value);
        return true;
    }
    // Removes every value the predicate accepts; answers whether any went.
    template <class Pred>
    bool removeIf(Pred pred) {
        const qsizetype before = order_.size();
        order_.removeIf([&](const QString& v) {
            if (!pred(v))
                return false;
            set_.remove(v);
            return true;
        });
        return order_.size() != before;
    }
    void clear() {
        set_.clear();
        order_.clear();
    }
    bool isEmpty() const { return order_.isEmpty(); }
    qsizetype size() const { return order_.size(); }
    const QList<QString>& values() const { return order_; }
    auto begin() const { return order_.begin(); }
    auto end() const { return order_.end(); }

    friend bool operator==(const OrderedStringSet& a, const OrderedStringSet& b) {
        return a.set_ == b.set_;
    }

private:
    QSet<QString> set_;
    QList<QString> order_;
};

}  // namespace velmora
