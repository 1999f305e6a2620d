#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"
#include "fsutil/file_descriptor.h"

namespace vorn {

// The name something is set aside under: "<stem><ending>" when it is free, else the first free of
// "<stem>-2<ending>" ... "<stem>-100<ending>"; with all of those taken (by anyone who could once
// write in the folder), a fresh folder "<stem>-<12 random hex digits><ending>" that nobody had a
// name for.
struct FreeName {
    std::string stem;
    std::string ending;
};

// Whether `folder` is a name the fresh folder for `entry` (its own name, set aside under
// `free_name_keeping_ending`) is given: "<stem>-<12 hex digits><ending>".
bool is_fresh_folder_for(std::string_view folder, const std::filesystem::path& entry);

// A file's own name, numbered before its extension ("hs_err_pid7.log", "hs_err_pid7-2.log"), so
// that what opens it by its ending still does.
FreeName free_name_keeping_ending(const std::filesystem::path& name);

// A folder the launcher moves or writes the user's files into (a file set aside, a crash file
// moved, a folder for either), judged once and held open from then on: whatever changes on the way
// to it afterwards, what goes in lands in the folder judged, never where a link swapped in would
// send it. Each level below is made or taken through the descriptor of the one above, no link
// followed. What the launcher puts in it is the user's alone from the moment it lands: files 0600,
// folders 0700, no access control entries beyond the mode, by rename or by copy.
class PrivateFolder {
public:
    // The existing `folder`, judged as the folders the game runs from are (`check_folder_private`:
    // it and every folder above it, the links on the way, the user's alone), then opened.
    static Result<PrivateFolder> open(const std::filesystem::path& folder);

    // The folder `name` right inside, made 0700 when missing. One already there is taken only when
    // it is a folder, no link, the user's, and nobody else may write it or is handed write by its
    // default entries; otherwise it is refused with a sentence that says why and what to do.
    Result<PrivateFolder> folder(std::string_view name) const;

    // The same, but a link the user made at `name` is followed when the folder it leads to is the
    // user's alone as `open` judges a folder: by its real path, every folder on the way and every
    // link the user's or root's, and nobody else may write them or is handed write by a default
    // entry. Another account's link, or one to a folder others may change, is refused as a link.
    Result<PrivateFolder> folder_or_users_link(std::string_view name) const;

    // `folder` for each level of `relative`, one after the other.
    Result<PrivateFolder> folders(const std::filesystem::path& relative) const;

    // A folder made right inside under the first free name (`FreeName`), 0700.
    Result<PrivateFolder> fresh_folder(const FreeName& name) const;

    // Moves `entry` (a file, a folder with all it holds, or a link, never followed) in here under
    // the first free name (`FreeName`); in the fresh folder that ends it, under its own name. Gives
    // where it went. Nothing is ever written over: a rename where both lie on one file system;
    // elsewhere a copy, and `entry` is removed only once all of it is copied; a copy that fails is
    // taken back, and `entry` stays; a named pipe, socket or device node, which holds no data and
    // cannot be copied, is removed with `entry` then, and said on standard error. What the user owns
    // of it is made private before it lands; an entry of another account's is moved as it is (the
    // launcher cannot give it away), and said on standard error.
    Result<std::filesystem::path> set_aside(const std::filesystem::path& entry, const FreeName& name) const;

    // The same under `entry`'s own name, which must be free here.
    Result<std::filesystem::path> move_in(const std::filesystem::path& entry) const;

    // The folder as the caller named it, for the sentences.
    const std::filesystem::path& path() const { return path_; }

private:
    PrivateFolder(std::filesystem::path path, int fd);

    Result<PrivateFolder> made_under(const std::string& name) const;
    Result<PrivateFolder> taken(const std::string& name, bool users_link) const;
    Result<std::filesystem::path> move_under(const std::filesystem::path& entry, const FreeName& name,
                                             bool numbered) const;

    std::filesystem::path path_;
    std::shared_ptr<FileDescriptor> fd_;
};

// The real path of the folder the user's own link `link` leads to, when `folder_or_users_link`
// would follow it there (the link the user's, the way to the folder and the folder the user's
// alone); none for anything else. What a reader of the folder's files judges them by: the
// launcher put them there through that link.
std::optional<std::filesystem::path> users_link_folder(const std::filesystem::path& link);

// Makes the user's own `name` in the open folder `folder`, and all a folder holds, the user's alone
// where it lies (files 0600, folders 0700, no access control entries beyond the mode), through
// descriptors and never through a link. Another account's entry is left as it is.
std::error_code make_private_where_it_lies(int folder, const std::string& name, const std::filesystem::path& shown);

}  // namespace vorn
