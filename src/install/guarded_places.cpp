// The places no game may take, and the one test every folder is put to against them.

#include "install/guarded_places.h"

#include "install/install.h"
#include "install/library.h"

#include "common/text.h"

#include <algorithm>

#include <sys/stat.h>

namespace qm {

namespace {

// Below the home folder, what signs in as the member somewhere: keys, tokens, stored
// passwords (Cargo's folder also holds its programs, on PATH), git's settings, which name
// the programs it runs and the helper keeping its credentials, a browser's or mail
// program's profile with its saved logins and cookies, Flatpak's programs' own folders
// (browsers' profiles among them), build tools' and clouds' credentials, wallets, and
// Steam's login.
constexpr const char* kHomeLogins[] = {
    ".ssh", ".gnupg", ".pki", ".aws", ".azure", ".docker", ".kube", ".password-store",
    ".netrc", ".git-credentials", ".gitconfig", ".npmrc", ".pypirc", ".cargo",
    ".mozilla", ".thunderbird", ".var",
    ".m2", ".gradle", ".terraform.d", ".oci", ".subversion", ".electrum", ".bitcoin", ".steam",
};
// Below the home folder, what runs: programs on PATH (Debian's .profile adds ~/bin, version
// managers put their shims there), the files a shell or the desktop's session reads as it
// starts (Debian's .bashrc reads .bash_aliases, Fedora's .bashrc.d, zsh's frameworks), and
// what an editor or a Python shell runs as it starts.
constexpr const char* kHomeStartUp[] = {
    "bin", ".local/bin",
    ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".bash_aliases", ".bashrc.d", ".profile",
    ".zshenv", ".zprofile", ".zshrc", ".zlogin", ".zlogout",
    ".cshrc", ".tcshrc", ".login", ".logout", ".kshrc", ".mkshrc",
    ".xprofile", ".xsession", ".xsessionrc", ".xinitrc", ".pam_environment",
    ".oh-my-zsh", ".nvm", ".pyenv", ".vim", ".emacs.d", ".ipython",
};
// Below the desktop's configuration folder (~/.config or wherever it is set): what the
// session starts (autostart, systemd units, environment.d, KDE's plasma-workspace/env and
// autostart-scripts, a window manager's or compositor's start-up, dconf's settings, which
// name the commands the desktop runs), a shell's, an editor's or a terminal
// multiplexer's start-up, git's settings and credentials (its settings can name programs
// it runs), logins of command-line tools, file transfer, chat and messaging programs, and
// browsers' profiles, every channel of them.
constexpr const char* kConfigPrivate[] = {
    "autostart", "systemd", "environment.d", "plasma-workspace", "autostart-scripts",
    "openbox", "i3", "sway", "hypr", "labwc", "lxsession", "dconf",
    "fish", "zsh", "nvim", "tmux",
    "git", "gh", "hub", "gcloud", "rclone", "filezilla", "discord", "Signal",
    "chromium", "google-chrome", "google-chrome-beta", "google-chrome-unstable", "BraveSoftware",
    "microsoft-edge", "microsoft-edge-beta", "microsoft-edge-dev", "vivaldi",
    "opera", "opera-beta", "opera-developer", "epiphany",
};
// Below the desktop's data folder (~/.local/share or wherever it is set): the programs
// the desktop offers and starts (applications, systemd units, D-Bus services, shell
// extensions and widgets, Flatpak's programs, whose bin is on PATH), the keyrings, a
// remote desktop's saved logins, Steam's, and GNOME Web's profile.
constexpr const char* kDataPrivate[] = {
    "applications", "systemd", "dbus-1", "gnome-shell", "plasma", "flatpak", "keyrings", "kwalletd",
    "remmina", "Steam", "epiphany",
};
// Below a Wine prefix's drive_c: the folders every Windows program shares.
constexpr const char* kDriveCShared[] = {"users", "users/Public", "ProgramData", "Program Files", "Program Files (x86)"};
// The folders of a Wine profile that Wine links to the desktop's own folders, or to the
// home folder when the desktop names none.
constexpr const char* kWineUserFolders[] = {"Documents", "Desktop", "Music", "Pictures", "Videos", "Downloads", "Templates"};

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

bool inside(const fs::path& inner, const fs::path& outer, bool case_blind = false)
{
    if (!case_blind) return detail::path_is_inside(inner, outer);
    auto in = inner.begin();
    for (const auto& name : outer) {
        if (in == inner.end() || !equals_nocase(in->native(), name.native())) return false;
        ++in;
    }
    return !outer.empty();
}

bool strictly_inside(const fs::path& inner, const fs::path& outer, bool case_blind = false)
{
    return inside(inner, outer, case_blind) && !inside(outer, inner, case_blind);
}

std::size_t depth_of(const fs::path& p)
{
    return static_cast<std::size_t>(std::distance(p.begin(), p.end()));
}

// A place with the forms it may be reached in, worked out once per question.
struct Reached {
    const GuardedPlace& place;
    std::vector<fs::path> at;
};

std::vector<Reached> reach(const std::vector<GuardedPlace>& list)
{
    std::vector<Reached> out;
    out.reserve(list.size());
    for (const auto& place : list)
        out.push_back({place, place.through_link ? std::vector<fs::path>{lexical_path(place.path)} : forms(place.path)});
    return out;
}

// The first place, in the list's order, that the folder is or holds.
std::optional<PlaceMatch> is_or_holds(const std::vector<fs::path>& folder, const std::vector<Reached>& places)
{
    for (const auto& [place, at] : places) {
        bool holds = false, is = false;
        for (const auto& f : folder)
            for (const auto& p : at)
                if (inside(p, f, place.case_blind)) {
                    holds = true;
                    is = is || inside(f, p, place.case_blind);
                }
        if (is) return PlaceMatch{place.kind, PlaceRelation::is};
        if (holds) return PlaceMatch{place.kind, PlaceRelation::holds};
    }
    return std::nullopt;
}

// A server's rule names places by tokens; text still written like one was never expanded.
bool holds_token(const std::string& text)
{
    for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
        std::size_t end = open + 1;
        while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
        if (end > open + 1 && end < text.size() && text[end] == '}') return true;
    }
    return false;
}

// Something other than a folder stands there, links followed.
bool is_file_here(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// What the nearest place holding `folder` (at depth `depth`) says of it.
std::optional<PlaceMatch> verdict_within(const GuardedPlace& place, const fs::path& folder, std::size_t depth, bool file)
{
    switch (place.within) {
    case SaveWithin::anything: return std::nullopt;
    case SaveWithin::own_folder:
    case SaveWithin::own_hidden_folder: {
        auto name = std::next(folder.begin(), static_cast<std::ptrdiff_t>(depth));
        if (place.within == SaveWithin::own_hidden_folder && name->native().front() != '.')
            return PlaceMatch{PlaceKind::no_save_place, PlaceRelation::inside};
        if (file && depth_of(folder) == depth + 1) return PlaceMatch{place.kind, PlaceRelation::file_in};
        return std::nullopt;
    }
    case SaveWithin::undecided:
    case SaveWithin::refused:
    case SaveWithin::never: break;
    }
    return PlaceMatch{place.kind, PlaceRelation::inside};
}

bool is_link(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool same_place(const fs::path& a, const fs::path& b)
{
    return lexical_path(a) == lexical_path(b) || physical(a) == physical(b);
}

// The entries of `folder` (not followed through links), none when it cannot be listed.
std::vector<fs::path> entries_of(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(it->path());
    return out;
}

// The user folders of the prefix's profiles that are links leading to the home folder or
// into it, as Wine makes them where the desktop names no documents folder.
std::vector<fs::path> user_folder_links(const fs::path& drive_c, const fs::path& home)
{
    std::vector<fs::path> out;
    const fs::path real_home = physical(home);
    for (const auto& users : entries_of(drive_c)) {
        if (!equals_nocase(users.filename().native(), "users") || is_link(users)) continue;
        for (const auto& profile : entries_of(users)) {
            if (is_link(profile)) continue;
            for (const auto& entry : entries_of(profile)) {
                const bool user_folder = std::any_of(std::begin(kWineUserFolders), std::end(kWineUserFolders),
                                                     [&](const char* n) { return equals_nocase(entry.filename().native(), n); });
                if (user_folder && is_link(entry) && inside(physical(entry), real_home)) out.push_back(entry);
            }
        }
    }
    return out;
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

std::vector<GuardedPlace> guarded_place_list(const GuardedPlaces& places, FolderUse use, const SaveOwner& owner)
{
    const bool saves = use == FolderUse::save_location;
    using enum SaveWithin;
    std::vector<GuardedPlace> list{{"/", PlaceKind::file_system_root}};
    auto add = [&list](const fs::path& p, PlaceKind kind, SaveWithin within = undecided, bool case_blind = false,
                       bool asks = false) {
        if (!p.empty()) list.push_back({p, kind, within, case_blind, asks});
    };
    for (const auto& p : places.library_folders) add(p, PlaceKind::library_folder, refused);
    for (const auto& p : places.download_folders) add(p, PlaceKind::download_folder, refused);
    if (places.home) add(*places.home, PlaceKind::home, own_hidden_folder, false, true);
    // Within the client's data folder only its prefix's drive C: (below) takes saves.
    if (places.data_dir) add(*places.data_dir, PlaceKind::data_folder, refused);
    for (const auto& p : places.client_folders) add(p, PlaceKind::client_folder, never);
    std::optional<fs::path> drive_c;
    if (places.wine_prefix) {
        add(*places.wine_prefix, PlaceKind::wine_prefix, refused);
        drive_c = *places.wine_prefix / "drive_c";
        // Wine finds "C:\WINDOWS" in drive_c/windows.
        add(*drive_c / "windows", PlaceKind::wine_prefix, never, true);
    }

    std::vector<fs::path> config{}, data{}, state{}, cache{};
    if (places.home) {
        for (const char* p : kHomeLogins) add(*places.home / p, PlaceKind::private_place, never);
        for (const char* p : kHomeStartUp) add(*places.home / p, PlaceKind::private_place, never);
        // Wine's own prefix keeps the logins of the member's Windows programs, unless it is
        // the one the games run in.
        const fs::path wine = *places.home / ".wine";
        if (!places.wine_prefix || !same_place(*places.wine_prefix, wine)) add(wine, PlaceKind::private_place, never);
        config.push_back(*places.home / ".config");
        data.push_back(*places.home / ".local" / "share");
        state.push_back(*places.home / ".local" / "state");
        cache.push_back(*places.home / ".cache");
    }
    if (places.config_home) config.push_back(*places.config_home);
    if (places.data_home) data.push_back(*places.data_home);
    if (places.state_home) state.push_back(*places.state_home);
    if (places.cache_home) cache.push_back(*places.cache_home);
    for (const auto& c : config)
        for (const char* p : kConfigPrivate) add(c / p, PlaceKind::private_place, never);
    for (const auto& d : data)
        for (const char* p : kDataPrivate) add(d / p, PlaceKind::private_place, never);
    if (!saves) return list;

    // Where games keep their saves, and the folders there every program shares. Outside the
    // game's own places a save is taken only once the member has allowed its folder.
    for (const auto& c : config) add(c, PlaceKind::known_folder, own_folder, false, true);
    for (const auto& d : data) add(d, PlaceKind::known_folder, own_folder, false, true);
    for (const auto& s : state) add(s, PlaceKind::known_folder, own_folder, false, true);
    for (const auto& c : cache) add(c, PlaceKind::shared_folder, refused);
    if (places.home) {
        add(*places.home / ".local", PlaceKind::shared_folder, refused);
        add(*places.home / "Saved Games", PlaceKind::known_folder, anything, false, true);
    }
    if (places.documents) add(*places.documents, PlaceKind::known_folder, anything, false, true);
    if (drive_c) {
        // The client's own prefix holds nothing but its games; another prefix is the member's.
        add(*drive_c, PlaceKind::known_folder, anything, false, !places.wine_prefix_is_clients);
        for (const char* p : kDriveCShared) add(*drive_c / p, PlaceKind::known_folder, undecided, true);
        if (places.home)
            for (const auto& link : user_folder_links(*drive_c, *places.home)) {
                add(link, PlaceKind::known_folder, anything, true, true);
                list.back().through_link = true;
            }
    }
    for (const auto& p : owner.known_folders)
        add(p, PlaceKind::known_folder, undecided, drive_c && inside(lexical_path(p), lexical_path(*drive_c)));
    add(owner.game_folder, PlaceKind::game_folder, anything);
    return list;
}

std::optional<PlaceMatch> guarded_place_match(const fs::path& folder, const std::vector<GuardedPlace>& list)
{
    if (folder.empty()) return std::nullopt;
    return is_or_holds(forms(folder), reach(list));
}

SaveVerdict save_location_verdict(const fs::path& location, const std::vector<GuardedPlace>& list, SaveShape shape)
{
    if (!location.is_absolute() || holds_token(location.native()))
        return {PlaceMatch{PlaceKind::unresolved_path, PlaceRelation::is}};
    const std::vector<fs::path> ways = forms(location);
    const std::vector<Reached> places = reach(list);
    if (auto match = is_or_holds(ways, places)) return {match};
    const bool file = shape == SaveShape::file || is_file_here(location);
    // Reached through a user folder that an earlier prefix links into the home folder, the
    // save is the prefix's: where it then lies in the home folder, what the home folder's
    // own rule would leave to no place is still taken once allowed.
    const bool via_link = std::any_of(places.begin(), places.end(), [&](const Reached& r) {
        return r.place.through_link && strictly_inside(ways.front(), r.at.front(), r.place.case_blind);
    });
    auto in_home = [&](const fs::path& way) {
        return std::any_of(places.begin(), places.end(), [&](const Reached& r) {
            return r.place.kind == PlaceKind::home &&
                   std::any_of(r.at.begin(), r.at.end(), [&](const fs::path& p) { return strictly_inside(way, p); });
        });
    };
    SaveVerdict verdict;
    for (const auto& way : ways) {
        const GuardedPlace* nearest = nullptr;
        std::size_t depth = 0;
        for (const auto& [place, at] : places) {
            if (place.within == SaveWithin::undecided) continue;
            for (const auto& p : at) {
                if (!strictly_inside(way, p, place.case_blind)) continue;
                if (place.within == SaveWithin::never) return {PlaceMatch{place.kind, PlaceRelation::inside}};
                if (!nearest || depth_of(p) > depth) {
                    nearest = &place;
                    depth = depth_of(p);
                }
            }
        }
        std::optional<PlaceMatch> refusal = nearest ? verdict_within(*nearest, way, depth, file)
                                                    : PlaceMatch{PlaceKind::no_save_place, PlaceRelation::inside};
        if (refusal && via_link && refusal->kind == PlaceKind::no_save_place && in_home(way)) refusal.reset();
        if (refusal) return {refusal};
        verdict.asks = verdict.asks || via_link || (nearest && nearest->asks);
    }
    return verdict;
}

std::optional<PlaceMatch> save_location_refusal(const fs::path& location, const std::vector<GuardedPlace>& list,
                                                SaveShape shape)
{
    return save_location_verdict(location, list, shape).refusal;
}

std::string place_name(PlaceKind kind)
{
    switch (kind) {
    case PlaceKind::file_system_root: return "the root of the file system";
    case PlaceKind::library_folder: return "a library folder";
    case PlaceKind::download_folder: return "a download folder";
    case PlaceKind::home: return "your home folder";
    case PlaceKind::data_folder: return "Quellmoor's own data folder";
    case PlaceKind::client_folder: return "one of Quellmoor's own folders";
    case PlaceKind::wine_prefix: return "the Wine prefix Windows games run in";
    case PlaceKind::private_place: return "a place your logins and keys depend on";
    case PlaceKind::shared_folder: return "a folder every program shares";
    case PlaceKind::installed_game: return "another game's folder";
    case PlaceKind::known_folder: return "a folder your games keep their files in";
    case PlaceKind::game_folder: return "the game's own folder";
    case PlaceKind::no_save_place: return "a place no game keeps its saves in";
    case PlaceKind::unresolved_path: return "a path that names no one place";
    }
    return "a guarded place";
}

std::string place_reason(const PlaceMatch& match)
{
    const char* verb = match.relation == PlaceRelation::is        ? "is "
                       : match.relation == PlaceRelation::holds   ? "holds "
                       : match.relation == PlaceRelation::file_in ? "is a file directly in "
                                                                  : "lies inside ";
    return verb + place_name(match.kind);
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
