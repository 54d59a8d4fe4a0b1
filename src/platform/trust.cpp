#include "platform/trust.h"

#include "common/system_path.h"

#include <acl/libacl.h>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <grp.h>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace qm::platform {

namespace fs = std::filesystem;

namespace {

class SystemAccounts final : public detail::AccountDatabase {
public:
    std::optional<detail::Account> user(uid_t uid) override
    {
        std::vector<char> buffer(buffer_size(_SC_GETPW_R_SIZE_MAX));
        passwd entry{};
        passwd* found = nullptr;
        while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
        if (!found) return std::nullopt;
        return detail::Account{found->pw_uid, found->pw_gid, found->pw_name};
    }
    std::optional<std::vector<std::string>> group_members(gid_t gid) override
    {
        std::vector<char> buffer(buffer_size(_SC_GETGR_R_SIZE_MAX));
        group entry{};
        group* found = nullptr;
        while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
        if (!found) return std::nullopt;
        std::vector<std::string> members;
        for (char** m = found->gr_mem; m && *m; ++m) members.emplace_back(*m);
        return members;
    }
    std::vector<detail::Account> users() override
    {
        // getpwent keeps one position for the whole process.
        static std::mutex walking;
        std::lock_guard lock(walking);
        std::vector<detail::Account> out;
        ::setpwent();
        while (passwd* p = ::getpwent()) out.push_back({p->pw_uid, p->pw_gid, p->pw_name});
        ::endpwent();
        return out;
    }

private:
    static std::size_t buffer_size(int name)
    {
        long size = ::sysconf(name);
        return size > 0 ? static_cast<std::size_t>(size) : 16384;
    }
};

// One entry as the rule judges it: its status, and where its access ACL is read from,
// the descriptor open on it or else its path, which names no link.
struct Entry {
    struct stat st {};
    int fd = -1;
    const char* path = nullptr;
};

struct AclFree {
    void operator()(void* p) const { ::acl_free(p); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

struct Writers {
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
};

// Who besides the owner and others may write the entry: the users and groups its access
// ACL names and its own group, each where the ACL's mask lets it. Where the file system
// keeps no ACLs, its group by the modes. None when the ACL cannot be read.
std::optional<Writers> writers_of(const Entry& e)
{
    // An entry without an extended ACL reads as the ACL its modes stand for.
    Acl acl(e.fd >= 0 ? ::acl_get_fd(e.fd) : ::acl_get_file(e.path, ACL_TYPE_ACCESS));
    if (!acl && (errno == ENOTSUP || errno == ENOSYS)) acl.reset(::acl_from_mode(e.st.st_mode));
    if (!acl) return std::nullopt;
    Writers writers;
    bool mask_writes = true;  // no mask: nothing names a user or group but the owning one
    acl_entry_t entry = nullptr;
    int got = ::acl_get_entry(acl.get(), ACL_FIRST_ENTRY, &entry);
    for (; got == 1; got = ::acl_get_entry(acl.get(), ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t perms = nullptr;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &perms) != 0) return std::nullopt;
        const int writes = ::acl_get_perm(perms, ACL_WRITE);
        if (writes < 0) return std::nullopt;
        if (tag == ACL_MASK) mask_writes = writes == 1;
        if (writes != 1) continue;
        if (tag == ACL_GROUP_OBJ) writers.groups.push_back(e.st.st_gid);
        if (tag != ACL_USER && tag != ACL_GROUP) continue;
        std::unique_ptr<void, AclFree> id(::acl_get_qualifier(entry));
        if (!id) return std::nullopt;
        if (tag == ACL_USER) writers.users.push_back(*static_cast<const uid_t*>(id.get()));
        else writers.groups.push_back(*static_cast<const gid_t*>(id.get()));
    }
    if (got < 0) return std::nullopt;
    if (!mask_writes) return Writers{};
    return writers;
}

bool owned_by_member_or_root(const struct stat& st, uid_t member)
{
    return st.st_uid == member || st.st_uid == 0;
}

// Whether nobody but `member` and root can change the entry, by its own owner, modes and
// access ACL (what a folder's sticky bit allows is the path's question).
bool only_member_can_change(const Entry& e, uid_t member)
{
    if (!owned_by_member_or_root(e.st, member) || (e.st.st_mode & S_IWOTH)) return false;
    // The group bits are the ACL's mask where it has one: without write there, neither
    // the group nor anyone the ACL names may write.
    if (!(e.st.st_mode & S_IWGRP)) return true;
    auto writers = writers_of(e);
    if (!writers) return false;
    if (std::any_of(writers->users.begin(), writers->users.end(), [&](uid_t u) { return u != member && u != 0; }))
        return false;
    if (writers->groups.empty()) return true;
    auto group = private_group_of(member);
    return group && std::all_of(writers->groups.begin(), writers->groups.end(), [&](gid_t g) { return g == *group; });
}

// Whether `folder` keeps the entry below it (`below`, none when it does not exist yet
// and the member will make it) from anyone but the member and root.
bool keeps_entry(const Entry& folder, const struct stat* below, uid_t member)
{
    if (only_member_can_change(folder, member)) return true;
    if (!(folder.st.st_mode & S_ISVTX) || !owned_by_member_or_root(folder.st, member)) return false;
    return !below || owned_by_member_or_root(*below, member);
}

// The entry the path names, once the folders on the way have passed: a folder's own
// entries are judged when they are used, so a sticky one is fine as above.
bool keeps_itself(const Entry& e, uid_t member)
{
    if (S_ISDIR(e.st.st_mode)) return keeps_entry(e, nullptr, member);
    return only_member_can_change(e, member);
}

// The member's own entry of that type (S_IFREG, S_IFDIR), open at `fd` or at `path`.
bool is_members_own(mode_t type, int fd, const fs::path* path, uid_t member)
{
    Entry e;
    e.fd = fd;
    if (path) e.path = path->c_str();
    if (path ? ::lstat(e.path, &e.st) != 0 : ::fstat(fd, &e.st) != 0) return false;
    return (e.st.st_mode & S_IFMT) == type && e.st.st_uid == member && only_member_can_change(e, member);
}

std::deque<std::string> parts_of(const fs::path& p)
{
    std::deque<std::string> parts;
    for (const auto& part : p.relative_path()) parts.push_back(part.string());
    return parts;
}

}  // namespace

// Asked once per member and run: the answer walks the whole account database.
std::optional<gid_t> private_group_of(uid_t member)
{
    static std::mutex mutex;
    static std::map<uid_t, std::optional<gid_t>> known;
    std::lock_guard lock(mutex);
    auto it = known.find(member);
    if (it != known.end()) return it->second;
    SystemAccounts accounts;
    auto group = detail::private_group(member, accounts);
    known.emplace(member, group);
    return group;
}

bool is_members_own_file(int fd, uid_t member)
{
    return is_members_own(S_IFREG, fd, nullptr, member);
}
bool is_members_own_file(const fs::path& path, uid_t member)
{
    return is_members_own(S_IFREG, -1, &path, member);
}
bool is_members_own_folder(int fd, uid_t member)
{
    return is_members_own(S_IFDIR, fd, nullptr, member);
}
bool is_members_own_folder(const fs::path& path, uid_t member)
{
    return is_members_own(S_IFDIR, -1, &path, member);
}

std::optional<fs::path> changeable_by_others(const fs::path& path, uid_t member)
{
    std::error_code ec;
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec) return std::nullopt;  // no current folder: the use fails on its own
    std::deque<std::string> todo = parts_of(absolute);
    fs::path current = "/";
    struct stat here {};
    if (::lstat(current.c_str(), &here) != 0) return std::nullopt;
    // Its ACL is read by its path: the folders above it, judged before it, keep anyone
    // else from putting something else there meanwhile.
    auto current_entry = [&] { return Entry{here, -1, current.c_str()}; };
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // `current` holds no link, so its parent is the folder that was judged before it.
            current = current.parent_path();
            if (::lstat(current.c_str(), &here) != 0) return std::nullopt;
            continue;
        }
        fs::path next = current / part;
        struct stat below {};
        if (::lstat(next.c_str(), &below) != 0) {
            if (errno != ENOENT) return std::nullopt;
            if (!keeps_entry(current_entry(), nullptr, member)) return current;
            return std::nullopt;
        }
        if (!keeps_entry(current_entry(), &below, member)) return current;
        if (S_ISLNK(below.st_mode)) {
            if (++links > kMaxLinksOnPath) return std::nullopt;  // the kernel gives up too
            fs::path target = fs::read_symlink(next, ec);
            if (ec) return std::nullopt;
            std::deque<std::string> inner = parts_of(target);
            todo.insert(todo.begin(), inner.begin(), inner.end());
            if (target.is_absolute()) {
                current = "/";
                if (::lstat(current.c_str(), &here) != 0) return std::nullopt;
            }
            continue;
        }
        current = std::move(next);
        here = below;
    }
    if (!keeps_itself(current_entry(), member)) return current;
    return std::nullopt;
}

AppError changeable_by_others_error(const fs::path& folder)
{
    return AppError::message("Another user of this computer can change " + folder.string() +
                             "; choose a folder only you can change.");
}

Result<void> require_only_member_can_change(const fs::path& path, uid_t member)
{
    if (auto place = changeable_by_others(path, member)) return changeable_by_others_error(*place);
    return {};
}

namespace detail {

std::optional<gid_t> private_group(uid_t member, AccountDatabase& accounts)
{
    auto account = accounts.user(member);
    if (!account) return std::nullopt;
    const gid_t group = account->primary_group;
    auto members = accounts.group_members(group);
    if (!members) return std::nullopt;
    if (std::any_of(members->begin(), members->end(), [&](const std::string& m) { return m != account->name; }))
        return std::nullopt;
    auto all = accounts.users();
    if (std::any_of(all.begin(), all.end(), [&](const Account& a) { return a.primary_group == group && a.uid != member; }))
        return std::nullopt;
    return group;
}

}  // namespace detail

}  // namespace qm::platform
