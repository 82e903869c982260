#pragma once

#include <QHash>
#include <QString>

#include <cstddef>
#include <utility>
#include <vector>

namespace sorvane {

// A table from a media path to a record that remembers the order in which its
// entries were first made. Lookup by key is a hash lookup; iteration runs in
// insertion order. Appending to an entry's record does not move the entry.
//
// Invariants: no key occurs twice; iteration yields the entries in the order
// they were made (or re-filed in place by `rekey`).
template <typename T>
class OrderedTable {
public:
    struct Entry {
        QString key;
        T value;
    };

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool contains(const QString& key) const { return index_.contains(key); }

    T* find(const QString& key) {
        const auto it = index_.constFind(key);
        return it == index_.constEnd() ? nullptr : &entries_[*it].value;
    }
    const T* find(const QString& key) const {
        const auto it = index_.constFind(key);
        return it == index_.constEnd() ? nullptr : &entries_[*it].value;
    }

    // Returns the record filed under `key`, first entering `init` at the end
    // of the table when the key has none yet.
    T& get_or_insert(const QString& key, T init = T{}) {
        const auto it = index_.constFind(key);
        if (it != index_.constEnd()) return entries_[*it].value;
        index_.insert(key, entries_.size());
        entries_.push_back(Entry{key, std::move(init)});
        return entries_.back().value;
    }

    // Enters `value` under `key` at the end of the table, or replaces the
    // record already filed under `key` in its place.
    void insert(const QString& key, T value) { get_or_insert(key) = std::move(value); }

    // Re-files the entry under `old_key` as `new_key`, keeping its place.
    // REQUIRES: `old_key` is present and `new_key` is not.
    void rekey(const QString& old_key, const QString& new_key) {
        const std::size_t at = index_.take(old_key);
        entries_[at].key = new_key;
        index_.insert(new_key, at);
    }

    // Appends every entry of `other` (whose keys must not be present yet).
    void append(const OrderedTable& other) {
        for (const Entry& e : other.entries_) insert(e.key, e.value);
    }

    friend bool operator==(const OrderedTable& a, const OrderedTable& b) {
        if (a.entries_.size() != b.entries_.size()) return false;
        for (std::size_t i = 0; i < a.entries_.size(); ++i) {
            if (a.entries_[i].key != b.entries_[i].key ||
                !(a.entries_[i].value == b.entries_[i].value))
                return false;
        }
        return true;
    }

private:
    std::vector<Entry> entries_;
    QHash<QString, std::size_t> index_;
};

}  // namespace sorvane
