#include "platform/trust.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace qm::platform {

namespace fs = std::filesystem;

namespace {

// Links followed on one path before the walk gives up, as the kernel does.
constexpr int kMaxLinks = 40;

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

bool owned_by_member_or_root(const struct stat& st, uid_t member)
{
    return st.st_uid == member || st.st_uid == 0;
}

// Whether `folder` keeps the entry below it (`below`, none when it does not exist yet
// and the member will make it) from anyone but the member and root.
bool keeps_entry(const struct stat& folder, const struct stat* below, uid_t member)
{
    if (only_member_can_change(folder, member)) return true;
    if (!(folder.st_mode & S_ISVTX) || !owned_by_member_or_root(folder, member)) return false;
    return !below || owned_by_member_or_root(*below, member);
}

// The entry the path names, once the folders on the way have passed: a folder's own
// entries are judged when they are used, so a sticky one is fine as above.
bool keeps_itself(const struct stat& st, uid_t member)
{
    if (S_ISDIR(st.st_mode)) return keeps_entry(st, nullptr, member);
    return only_member_can_change(st, member);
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

bool only_member_can_change(const struct stat& st, uid_t member)
{
    if (!owned_by_member_or_root(st, member) || (st.st_mode & S_IWOTH)) return false;
    if (!(st.st_mode & S_IWGRP)) return true;
    auto group = private_group_of(member);
    return group && *group == st.st_gid;
}

bool is_members_own_file(const struct stat& st, uid_t member)
{
    return S_ISREG(st.st_mode) && st.st_uid == member && only_member_can_change(st, member);
}

bool is_members_own_folder(const struct stat& st, uid_t member)
{
    return S_ISDIR(st.st_mode) && st.st_uid == member && only_member_can_change(st, member);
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
            if (!keeps_entry(here, nullptr, member)) return current;
            return std::nullopt;
        }
        if (!keeps_entry(here, &below, member)) return current;
        if (S_ISLNK(below.st_mode)) {
            if (++links > kMaxLinks) return std::nullopt;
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
    if (!keeps_itself(here, member)) return current;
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
