#include "saves/restore.h"

#include "common/files.h"
#include "install/extract.h"
#include "install/library.h"
#include "install/zip_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::saves {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

AppError os_error(int err)
{
    return AppError::file(std::error_code(err, std::system_category()));
}

AppError unsafe()
{
    return AppError::message("This save location is not safe to restore into");
}

// Absolute, without "." and ".." parts or a trailing separator.
fs::path lexical(const fs::path& p)
{
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path n = abs.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

// The same with every link that exists along the path followed.
fs::path resolved(const fs::path& p)
{
    std::error_code ec;
    fs::path r = fs::weakly_canonical(lexical(p), ec);
    return ec ? lexical(p) : lexical(r);
}

// `inner` equals `outer` or lies below it, compared component by component.
bool within(const fs::path& inner, const fs::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

std::vector<fs::path> token_folders(const SaveTokens& t)
{
    std::vector<fs::path> out;
    for (const auto* v : {&t.userprofile, &t.appdata, &t.localappdata, &t.documents, &t.savedgames, &t.public_dir,
                          &t.programdata, &t.windir})
        if (*v && !(*v)->empty()) out.emplace_back(**v);
    return out;
}

bool exists_here(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A new, empty folder `parent`/`stem` followed by a random suffix, made with the
// permissions an ordinary folder gets.
Result<fs::path> unique_sibling(const fs::path& parent, const std::string& stem)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        fs::path candidate = parent / (stem + suffix);
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) return os_error(errno);
    }
    return os_error(EEXIST);
}

// Never through a link: a backup that was a link is removed as the link.
void remove_quietly(const fs::path& p)
{
    (void)remove_tree(p);
}

Result<void> write_entry(ZipEntryStream& stream, const fs::path& target, std::vector<std::byte>& buffer)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    for (;;) {
        auto got = stream.read(buffer);
        if (!got.ok()) {
            ::close(fd);
            return AppError::file(got.error().detail());
        }
        if (*got == 0) break;
        if (auto w = write_all(fd, reinterpret_cast<const char*>(buffer.data()), *got); !w.ok()) {
            ::close(fd);
            return w;
        }
    }
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

// Every entry of the archive into `folder`, in the archive's order.
Result<void> unpack(const fs::path& archive, const fs::path& folder)
{
    QM_TRY(ZipReader reader, ZipReader::open_file(archive));
    if (auto dir = reader.read_directory(true); !dir.ok())
        return AppError::message("Could not read the save archive: " + dir.error().detail());
    std::vector<std::byte> buffer(kBufferSize);
    for (std::uint64_t i = 0; i < reader.entry_count(); ++i) {
        auto info = reader.entry(i);
        if (!info.ok()) return AppError::message("Could not read a save entry: " + info.error().detail());
        // libzip reads an entry past a damaged local header; extraction refuses it, and so do we.
        if (auto local = reader.check_local_header(i); !local.ok())
            return AppError::message("Could not read a save entry: " + local.error().detail());
        auto stream = reader.open_entry(i);
        if (!stream.ok()) return AppError::message("Could not read a save entry: " + stream.error().detail());
        auto parts = detail::safe_entry_components(info->name, info->name_has_nul);
        if (!parts) continue;
        fs::path target = folder;
        for (const auto& part : *parts) target /= part;
        std::error_code ec;
        if (info->is_dir) {
            fs::create_directories(target, ec);
            if (ec) return AppError::file(ec);
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) return AppError::file(ec);
        QM_TRY_VOID(write_entry(*stream, target, buffer));
    }
    return {};
}

// The staging folder takes the save folder's place; the save folder, when there is one,
// becomes the backup. Every step that fails puts back what the steps before it moved.
Result<void> swap_in(const fs::path& staging, const fs::path& save)
{
    if (!exists_here(save)) {
        if (::rename(staging.c_str(), save.c_str()) != 0) return os_error(errno);
        return {};
    }
    fs::path backup = backup_path_for(save);
    std::optional<fs::path> old_backup_holder;
    if (exists_here(backup)) {
        QM_TRY(fs::path holder, unique_sibling(backup.parent_path(), backup.filename().string() + ".old-"));
        if (::rename(backup.c_str(), (holder / "backup").c_str()) != 0) {
            int err = errno;
            remove_quietly(holder);
            return os_error(err);
        }
        old_backup_holder = holder;
    }
    auto put_back_old_backup = [&] {
        if (!old_backup_holder) return;
        if (::rename((*old_backup_holder / "backup").c_str(), backup.c_str()) == 0) remove_quietly(*old_backup_holder);
    };
    if (::rename(save.c_str(), backup.c_str()) != 0) {
        int err = errno;
        put_back_old_backup();
        return os_error(err);
    }
    if (::rename(staging.c_str(), save.c_str()) != 0) {
        int err = errno;
        if (::rename(backup.c_str(), save.c_str()) == 0) put_back_old_backup();
        return os_error(err);
    }
    if (old_backup_holder) remove_quietly(*old_backup_holder);
    return {};
}

}  // namespace

fs::path backup_path_for(const fs::path& save_dir)
{
    fs::path p = save_dir.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return p / "save.quellmoor-backup";
    return p.parent_path() / (name + ".quellmoor-backup");
}

Result<void> check_save_location(const fs::path& save_dir, const SavePlaces& places)
{
    const fs::path save = resolved(save_dir);
    if (save == save.root_path()) return unsafe();

    std::vector<fs::path> kept = token_folders(places.tokens);
    std::vector<fs::path> containers = kept;
    containers.push_back(places.install_folder);
    kept.push_back(places.install_folder);
    kept.push_back(places.data_dir);
    if (places.home) kept.push_back(*places.home);
    kept.insert(kept.end(), places.library_roots.begin(), places.library_roots.end());

    for (const auto& place : kept) {
        if (place.empty()) continue;
        if (within(resolved(place), save)) return unsafe();  // the place itself, or a folder holding it
    }
    for (const auto& container : containers) {
        if (container.empty()) continue;
        fs::path c = resolved(container);
        if (c == c.root_path()) continue;
        if (within(save, c) && save != c) return {};
    }
    return unsafe();
}

Result<void> restore_save_task(const fs::path& save_dir, const fs::path& archive, const SavePlaces& places)
{
    QM_TRY_VOID(check_save_location(save_dir, places));
    const fs::path save = lexical(save_dir);
    const fs::path parent = save.parent_path();
    QM_TRY_VOID(create_dirs(parent));
    QM_TRY(fs::path staging, unique_sibling(parent, save.filename().string() + ".quellmoor-restore-"));
    auto done = unpack(archive, staging);
    if (done.ok()) done = swap_in(staging, save);
    if (!done.ok()) remove_quietly(staging);
    return done;
}

}  // namespace qm::saves
