#pragma once
// "Can anyone but the member change this?", answered by one rule wherever the client
// trusts what lies on the disk because it is the member's own: a download's package and
// journal, a storage location or download folder, a game's folder and program. Whoever
// else can change such a thing can have the member install or run what they like.
//
// An entry is changeable only by the member when its owner is the member or root (root
// can change anything anyway) and nobody else may write it: not others, not its group,
// and no user or group its access ACL names. Its group counts as the member's alone when
// it is the member's own private group: the member's primary group in the account
// database, with no member listed besides the member and no other account having it as
// its primary group. A group named after the member proves nothing by its name. Write
// that the ACL gives the member, root or that private group is the member's alone too.
//
// Where an entry has an extended ACL, the group bits of its mode are the ACL's mask, not
// its group's: the mask bounds what the named users and groups and the owning group may,
// so a named user with write under a mask without it may not write. A folder's default
// ACL is not judged: it becomes the access ACL of what is made in the folder later, which
// is judged where it is used. On a file system without ACLs the modes tell it all.
//
// Write on a folder lets whoever has it rename, remove or replace what the folder holds,
// so a path is changeable only by the member when every folder on it, from the root
// down, is. A folder with the sticky bit counts when its owner is the member or root and
// the entry below it on the path is owned by the member or root: nobody else may then
// rename or remove that entry. A link on the path is judged as an entry of its folder,
// and where it leads is walked the same way.
//
// A drive without owners (FAT, NTFS through FUSE) shows every file with the owner and
// modes its mount gives: it passes when those make the member the owner and give others
// no write.
//
// The answer is about the moment of asking. Callers ask where they use the thing, on the
// descriptor they opened when there is one.

#include "common/error.h"
#include "common/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qm::platform {

// A regular file (not a link, a folder or a pipe) that `member` owns and only they can
// change: the only kind of file a download takes up as its own progress. Judged on the
// file open at `fd`, or on the entry at `path`, a link there not followed. Blocking.
bool is_members_own_file(int fd, uid_t member);
bool is_members_own_file(const std::filesystem::path& path, uid_t member);

// A folder (not a link) that `member` owns and only they can change: the only kind of
// folder an install puts its files into when it finds one standing at the game's place.
// Judged as is_members_own_file is. Blocking.
bool is_members_own_folder(int fd, uid_t member);
bool is_members_own_folder(const std::filesystem::path& path, uid_t member);

// The first place on `path`, from the root down to the path itself, that someone other
// than `member` and root can change: a folder on the way (the entry below it could be
// swapped), or the entry at the path itself. None when only the member can change it.
// A part of the path that does not exist yet counts as the member's, who will make it;
// a part the member cannot look at is left to the use, which then fails on its own.
// A relative path is taken from the current folder. Blocking.
std::optional<std::filesystem::path> changeable_by_others(const std::filesystem::path& path, uid_t member);

// The member's private group by the rule above, read from the system's account database
// once per member and run; none when they have none.
std::optional<gid_t> private_group_of(uid_t member);

// "Another user of this computer can change {folder}; choose a folder only you can change."
AppError changeable_by_others_error(const std::filesystem::path& folder);
// changeable_by_others as a refusal with the text above. Blocking.
Result<void> require_only_member_can_change(const std::filesystem::path& path, uid_t member);

namespace detail {

struct Account {
    uid_t uid = 0;
    gid_t primary_group = 0;
    std::string name;
};

// The account database as the private-group test reads it.
class AccountDatabase {
public:
    virtual ~AccountDatabase() = default;
    virtual std::optional<Account> user(uid_t uid) = 0;
    // The names the group lists as its members; none when there is no such group.
    virtual std::optional<std::vector<std::string>> group_members(gid_t gid) = 0;
    // Every account the database lists.
    virtual std::vector<Account> users() = 0;
};

// The member's private group by the rule above, or none.
std::optional<gid_t> private_group(uid_t member, AccountDatabase& accounts);

}  // namespace detail

}  // namespace qm::platform
