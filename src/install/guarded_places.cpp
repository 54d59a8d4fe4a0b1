// The places no game may take, and the one test every folder is put to against them.

#include "install/guarded_places.h"

#include "install/install.h"
#include "install/library.h"

#include <algorithm>

#include <sys/stat.h>

namespace qm {

namespace {

// What a login or a key depends on, below the home folder: what a program there holds
// (keys, programs on PATH, what the desktop starts at login) or is (a shell's start-up
// file, which runs every time a shell starts).
constexpr const char* kHomePrivate[] = {
    ".ssh", ".gnupg", ".pki", ".local/bin",
    ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile",
    ".zshenv", ".zprofile", ".zshrc", ".zlogin", ".zlogout",
    ".cshrc", ".tcshrc", ".login", ".logout", ".kshrc", ".mkshrc",
    ".xprofile", ".xsession", ".xsessionrc", ".xinitrc", ".pam_environment",
};
// Below the desktop's configuration folder (~/.config or wherever it is set).
constexpr const char* kConfigPrivate[] = {"autostart", "systemd", "environment.d", "fish"};
// Below the desktop's data folder (~/.local/share or wherever it is set).
constexpr const char* kDataPrivate[] = {"applications", "keyrings"};

// With every link that exists along the path followed.
fs::path physical(const fs::path& p)
{
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? lexical_path(p) : lexical_path(r);
}

// The forms a path may reach the file system in: as written, and with links followed
// before and after "." and ".." are taken lexically (the kernel takes "link/.." as the
// link target's parent; the restore names its folders lexically first).
std::vector<fs::path> forms(const fs::path& p)
{
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    std::vector<fs::path> out{lexical_path(p)};
    for (fs::path f : {physical(abs), physical(lexical_path(p))})
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
    return out;
}

bool inside(const fs::path& inner, const fs::path& outer)
{
    return detail::path_is_inside(inner, outer);
}

bool strictly_inside(const fs::path& inner, const fs::path& outer)
{
    return inside(inner, outer) && !inside(outer, inner);
}

std::optional<PlaceRelation> relation(const std::vector<fs::path>& folder, const GuardedPlace& place)
{
    const std::vector<fs::path> at = forms(place.path);
    bool holds = false, is = false, within = false;
    for (const auto& f : folder)
        for (const auto& p : at) {
            if (inside(p, f)) {
                holds = true;
                if (inside(f, p)) is = true;
            } else if (place.whole && inside(f, p)) {
                bool opened = false;
                for (const auto& o : place.open)
                    for (const auto& of : forms(o)) opened = opened || strictly_inside(f, of);
                within = within || !opened;
            }
        }
    if (is) return PlaceRelation::is;
    if (holds) return PlaceRelation::holds;
    if (within) return PlaceRelation::inside;
    return std::nullopt;
}

bool is_link(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

fs::path lexical_path(const fs::path& p)
{
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path n = abs.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

std::vector<GuardedPlace> guarded_place_list(const GuardedPlaces& places, FolderUse use)
{
    const bool saves = use == FolderUse::save_location;
    std::vector<GuardedPlace> list{{"/", PlaceKind::file_system_root}};
    auto add = [&list](const fs::path& p, PlaceKind kind, bool whole = false, std::vector<fs::path> open = {}) {
        if (!p.empty()) list.push_back({p, kind, whole, std::move(open)});
    };
    for (const auto& p : places.library_folders) add(p, PlaceKind::library_folder);
    for (const auto& p : places.download_folders) add(p, PlaceKind::download_folder);
    if (places.home) add(*places.home, PlaceKind::home);
    // Windows games keep their saves in the prefix's user folders, which by default lie
    // inside the data folder; nothing else of the client's own data is a save's.
    std::vector<fs::path> save_folders;
    if (places.wine_prefix) save_folders.push_back(*places.wine_prefix / "drive_c" / "users");
    if (places.data_dir) add(*places.data_dir, PlaceKind::data_folder, saves, save_folders);
    if (places.wine_prefix) add(*places.wine_prefix, PlaceKind::wine_prefix);

    std::vector<fs::path> config{}, data{};
    if (places.home) {
        for (const char* p : kHomePrivate) add(*places.home / p, PlaceKind::private_place, saves);
        config.push_back(*places.home / ".config");
        data.push_back(*places.home / ".local" / "share");
    }
    if (places.config_home) config.push_back(*places.config_home);
    if (places.data_home) data.push_back(*places.data_home);
    for (const auto& c : config)
        for (const char* p : kConfigPrivate) add(c / p, PlaceKind::private_place, saves);
    for (const auto& d : data)
        for (const char* p : kDataPrivate) add(d / p, PlaceKind::private_place, saves);
    return list;
}

std::optional<PlaceMatch> guarded_place_match(const fs::path& folder, const std::vector<GuardedPlace>& list)
{
    if (folder.empty()) return std::nullopt;
    const std::vector<fs::path> at = forms(folder);
    // Being or holding a place says more than lying inside another.
    std::optional<PlaceMatch> inside_one;
    for (const auto& place : list) {
        auto r = relation(at, place);
        if (!r) continue;
        if (*r != PlaceRelation::inside) return PlaceMatch{place.kind, *r};
        if (!inside_one) inside_one = PlaceMatch{place.kind, *r};
    }
    return inside_one;
}

std::string place_name(PlaceKind kind)
{
    switch (kind) {
    case PlaceKind::file_system_root: return "the root of the file system";
    case PlaceKind::library_folder: return "a library folder";
    case PlaceKind::download_folder: return "a download folder";
    case PlaceKind::home: return "your home folder";
    case PlaceKind::data_folder: return "Quellmoor's own data folder";
    case PlaceKind::wine_prefix: return "the Wine prefix Windows games run in";
    case PlaceKind::private_place: return "a place your logins and keys depend on";
    case PlaceKind::installed_game: return "another game's folder";
    case PlaceKind::known_folder: return "a folder your games keep their files in";
    case PlaceKind::game_folder: return "the game's own folder";
    }
    return "a guarded place";
}

std::string place_reason(const PlaceMatch& match)
{
    const char* verb = match.relation == PlaceRelation::is      ? "is "
                       : match.relation == PlaceRelation::holds ? "holds "
                                                                : "lies inside ";
    return verb + place_name(match.kind);
}

bool lies_strictly_inside(const fs::path& inner, const fs::path& outer)
{
    std::vector<fs::path> containers;
    for (auto& o : forms(outer))
        if (o != o.root_path()) containers.push_back(std::move(o));
    // Every way the path reaches the file system stays inside.
    for (const auto& f : forms(inner)) {
        bool held = false;
        for (const auto& o : containers) held = held || strictly_inside(f, o);
        if (!held) return false;
    }
    return !containers.empty();
}

std::optional<std::string> guarded_folder_reason(const fs::path& folder, const GuardedPlaces& places)
{
    // Deleting a link removes only the link.
    if (folder.empty() || is_link(folder)) return std::nullopt;
    auto match = guarded_place_match(folder, guarded_place_list(places, FolderUse::game_folder));
    if (!match) return std::nullopt;
    return place_reason(*match);
}

}  // namespace qm
