// The sentences with which the database is refused, at start (`Store::open`) and when damage is
// found while the program runs ({} = the file's path, then the cause). SQLite's own words go to
// the log beside them; the file itself is never changed by the open that refuses it.
#pragma once

#include <string_view>

namespace kv::store {

inline constexpr std::string_view kDamagedDatabase =
    "Kovalune's database {} is damaged; the file is kept as it is: restore a backup, or move it "
    "aside to start "
    "afresh.";
inline constexpr std::string_view kKeyDoesNotFit =
    "The database key in the keyring does not fit {} (the file was encrypted with another key, or "
    "its first page "
    "is damaged); the file is kept as it is: restore a backup, or move it aside to start afresh.";
inline constexpr std::string_view kEmptiedDatabase =
    "Kovalune's database {} is empty: it was emptied outside Kovalune while its key is in the "
    "keyring; nothing was changed: move it aside to start afresh, then restore a backup in the "
    "new start if you have one.";
inline constexpr std::string_view kDatabaseIsAFolder =
    "Kovalune cannot open its database {}: it is a folder, not a file; nothing was changed: move "
    "it aside to start afresh, then restore a backup in the new start if you have one.";
// A write refused for lack of space on the disk of the database ({} = the database's path).
inline constexpr std::string_view kDiskFull =
    "the disk holding {} is full: free some space; nothing was lost";
// The cause of kCannotOpenDatabase when the data folder cannot be written ({} = the folder).
inline constexpr std::string_view kFolderNotWritable =
    "the folder {} cannot be written: give your user the right to write there, or free the disk "
    "it is on, then open Kovalune again";
inline constexpr std::string_view kCannotOpenDatabase =
    "Kovalune cannot open its database {} ({}); the file is kept as it is.";

}  // namespace kv::store
