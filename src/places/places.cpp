// The places of the table and the tests every folder is put to against them.

#include "places/places.h"

#include "common/text.h"

#include <algorithm>
#include <sys/stat.h>

namespace qm::places {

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

using enum Inside;

// A list of places being made: an empty path (a folder the machine has not got) adds none.
struct AddPlace {
    std::vector<Place>& list;
    void operator()(const fs::path& p, Kind kind, Inside inside, LetterCase letter_case = LetterCase::exact) const
    {
        if (!p.empty()) list.push_back({p, kind, inside, letter_case});
    }
};

// The machine's places, for a game's folder and a save alike.
void add_guarded(std::vector<Place>& list, const Machine& m)
{
    const AddPlace add{list};
    add("/", Kind::file_system_root, only_nearer);
    for (const auto& p : m.library_folders) add(p, Kind::library_folder, only_nearer);
    for (const auto& p : m.download_folders) add(p, Kind::download_folder, only_nearer);
    if (m.home) add(*m.home, Kind::home, asks_hidden_folder);
    // Within the client's data folder only its prefix's drive C: takes saves.
    if (m.data_dir) add(*m.data_dir, Kind::data_folder, only_nearer);
    for (const auto& p : m.client_folders) add(p, Kind::client_folder, never);
    if (m.wine_prefix) {
        add(*m.wine_prefix, Kind::wine_prefix, only_nearer);
        // Wine finds "C:\WINDOWS" in drive_c/windows.
        add(*m.wine_prefix / "drive_c" / "windows", Kind::wine_prefix, never, LetterCase::blind);
    }
    if (m.home) {
        for (const char* p : kHomeLogins) add(*m.home / p, Kind::private_place, never);
        for (const char* p : kHomeStartUp) add(*m.home / p, Kind::private_place, never);
        // Wine's own prefix keeps the logins of the member's Windows programs, unless it is
        // the one the games run in.
        const fs::path wine = *m.home / ".wine";
        if (!m.wine_prefix || (lexical_path(*m.wine_prefix) != lexical_path(wine) &&
                               physical_path(*m.wine_prefix) != physical_path(wine)))
            add(wine, Kind::private_place, never);
    }
    for (const auto& c : {m.config_home, m.home ? std::optional(*m.home / ".config") : std::nullopt})
        if (c)
            for (const char* p : kConfigPrivate) add(*c / p, Kind::private_place, never);
    for (const auto& d : {m.data_home, m.home ? std::optional(*m.home / ".local" / "share") : std::nullopt})
        if (d)
            for (const char* p : kDataPrivate) add(*d / p, Kind::private_place, never);
}

// Besides the machine's places, where games keep their saves and what every program shares.
std::vector<Place> save_places(const Machine& m, const SaveOwner& owner)
{
    std::vector<Place> list;
    add_guarded(list, m);
    const AddPlace add{list};
    for (const auto& p : m.command_folders) add(p, Kind::private_place, never);
    auto under_home = [&m](const char* relative) { return m.home ? *m.home / relative : fs::path(); };
    for (const auto& folder : {m.config_home, m.data_home, m.state_home})
        if (folder) add(*folder, Kind::known_folder, asks_folder);
    for (const char* folder : {".config", ".local/share", ".local/state"}) add(under_home(folder), Kind::known_folder, asks_folder);
    if (m.cache_home) add(*m.cache_home, Kind::shared_folder, only_nearer);
    add(under_home(".cache"), Kind::shared_folder, only_nearer);
    add(under_home(".local"), Kind::shared_folder, only_nearer);
    add(under_home("Saved Games"), Kind::known_folder, asks);
    add(under_home("My Games"), Kind::known_folder, asks);
    if (m.documents) add(*m.documents, Kind::known_folder, asks);
    if (m.wine_prefix) {
        const fs::path drive_c = *m.wine_prefix / "drive_c";
        // The client's own prefix holds nothing but its games; another prefix is the member's.
        add(drive_c, Kind::known_folder, m.wine_prefix_is_clients ? taken : asks);
        for (const char* p : kDriveCShared) add(drive_c / p, Kind::known_folder, as_around, LetterCase::blind);
    }
    for (const auto& p : owner.known_folders) {
        const bool on_drive_c = m.wine_prefix && path_within(lexical_path(p), lexical_path(*m.wine_prefix / "drive_c"));
        add(p, Kind::known_folder, as_around, on_drive_c ? LetterCase::blind : LetterCase::exact);
    }
    add(owner.game_folder, Kind::game_folder, taken);
    return list;
}

// A place with the two forms it may be reached in, worked out once per question.
struct Reached {
    const Place& place;
    std::vector<fs::path> at;  // as written, then where it leads when that differs
};

std::vector<fs::path> forms_of(const fs::path& p)
{
    std::vector<fs::path> out{lexical_path(p)};
    if (fs::path real = physical_path(p); real != out.front()) out.push_back(std::move(real));
    return out;
}

std::vector<Reached> reach(const std::vector<Place>& list)
{
    std::vector<Reached> out;
    out.reserve(list.size());
    for (const auto& place : list) out.push_back({place, forms_of(place.path)});
    return out;
}

std::optional<Match> first_is_or_holds(const std::vector<fs::path>& folder, const std::vector<Reached>& places)
{
    for (const auto& [place, at] : places) {
        bool holds = false, is = false;
        for (const auto& f : folder)
            for (const auto& p : at)
                if (path_within(p, f, place.letter_case)) {
                    holds = true;
                    is = is || path_within(f, p, place.letter_case);
                }
        if (is) return Match{place.kind, Relation::is};
        if (holds) return Match{place.kind, Relation::holds};
    }
    return std::nullopt;
}

bool strictly_within(const fs::path& inner, const fs::path& outer, LetterCase letter_case)
{
    return path_within(inner, outer, letter_case) && !path_within(outer, inner, letter_case);
}

std::size_t depth_of(const fs::path& p)
{
    return static_cast<std::size_t>(std::distance(p.begin(), p.end()));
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

bool holds_parent_step(const fs::path& p)
{
    return std::any_of(p.begin(), p.end(), [](const fs::path& name) { return name == ".."; });
}

// Something other than a folder stands there, links followed.
bool is_file_here(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// What the nearest place around `folder`, at depth `depth`, makes of it.
SaveVerdict within_nearest(SaveVerdict verdict, const Place& place, std::size_t depth, bool file)
{
    auto refuse = [&](Kind kind, Relation relation) {
        verdict.why = Match{kind, relation};
        return verdict;
    };
    switch (place.inside) {
    case taken: verdict.tier = Tier::taken; return verdict;
    case asks: verdict.tier = Tier::asks; return verdict;
    case asks_folder:
    case asks_hidden_folder: {
        const auto name = std::next(verdict.folder.begin(), static_cast<std::ptrdiff_t>(depth));
        if (place.inside == asks_hidden_folder && name->native().front() != '.')
            return refuse(Kind::no_save_place, Relation::inside);
        if (file && depth_of(verdict.folder) == depth + 1) return refuse(place.kind, Relation::file_in);
        verdict.tier = Tier::asks;
        return verdict;
    }
    case as_around:
    case only_nearer:
    case never: break;
    }
    return refuse(place.kind, Relation::inside);
}

}  // namespace

std::vector<Place> game_folder_places(const Machine& machine, const std::vector<fs::path>& other_games)
{
    std::vector<Place> list;
    add_guarded(list, machine);
    for (const auto& o : other_games) list.push_back({o, Kind::installed_game});
    return list;
}

std::optional<Match> is_or_holds(const fs::path& folder, const std::vector<Place>& places)
{
    if (folder.empty()) return std::nullopt;
    return first_is_or_holds(forms_of(folder), reach(places));
}

SaveVerdict judge_save_location(const fs::path& location, const Machine& machine, const SaveOwner& owner, Shape shape)
{
    SaveVerdict verdict{location, Tier::never, std::nullopt};
    if (!location.is_absolute() || holds_token(location.native()) || holds_parent_step(location)) {
        verdict.why = Match{Kind::unresolved_path, Relation::is};
        return verdict;
    }
    verdict.folder = physical_path(location);
    const std::vector<fs::path> ways = {lexical_path(location), verdict.folder};
    const std::vector<Place> list = save_places(machine, owner);
    const std::vector<Reached> places = reach(list);
    if (auto match = first_is_or_holds(ways, places)) {
        verdict.why = match;
        return verdict;
    }
    // No link, and no spelling, reaches into a never place.
    for (const auto& [place, at] : places) {
        if (place.inside != never) continue;
        for (const auto& way : ways)
            for (const auto& p : at)
                if (strictly_within(way, p, place.letter_case)) {
                    verdict.why = Match{place.kind, Relation::inside};
                    return verdict;
                }
    }
    // Where it really is, the nearest place around it decides.
    const Place* nearest = nullptr;
    std::size_t depth = 0;
    for (const auto& [place, at] : places) {
        if (place.inside == as_around || !strictly_within(verdict.folder, at.back(), place.letter_case)) continue;
        if (!nearest || depth_of(at.back()) > depth) {
            nearest = &place;
            depth = depth_of(at.back());
        }
    }
    if (!nearest) {
        verdict.why = Match{Kind::no_save_place, Relation::inside};
        return verdict;
    }
    const bool file = shape == Shape::file || is_file_here(verdict.folder);
    return within_nearest(std::move(verdict), *nearest, depth, file);
}

std::string place_name(Kind kind)
{
    switch (kind) {
    case Kind::file_system_root: return "the root of the file system";
    case Kind::library_folder: return "a library folder";
    case Kind::download_folder: return "a download folder";
    case Kind::home: return "your home folder";
    case Kind::data_folder: return "Quellmoor's own data folder";
    case Kind::client_folder: return "one of Quellmoor's own folders";
    case Kind::wine_prefix: return "the Wine prefix Windows games run in";
    case Kind::private_place: return "a place your logins and keys depend on";
    case Kind::shared_folder: return "a folder every program shares";
    case Kind::installed_game: return "another game's folder";
    case Kind::known_folder: return "a folder your games keep their files in";
    case Kind::game_folder: return "the game's own folder";
    case Kind::no_save_place: return "a place no game keeps its saves in";
    case Kind::unresolved_path: return "a path that names no one place";
    }
    return "a guarded place";
}

std::string place_reason(const Match& match)
{
    const char* verb = match.relation == Relation::is        ? "is "
                       : match.relation == Relation::holds   ? "holds "
                       : match.relation == Relation::file_in ? "is a file directly in "
                                                             : "lies inside ";
    return verb + place_name(match.kind);
}

}  // namespace qm::places
