// The child that the interrupted-unpack tests let die half-way: it unpacks a package with
// finish_install, or restores a save archive, under a file-size limit, so the kernel ends
// it (SIGXFSZ) while it writes the archive's largest file, as a kill would; or, with a
// LIMIT of "step:N", it ends itself at the N-th step of the moves it makes (exit status 86),
// as a kill there would.
//
//   interrupted_child install DATA_DIR LIBRARY PACKAGE LIMIT
//   interrupted_child restore DATA_DIR SAVE_FOLDER ARCHIVE LIMIT
#include "common/files.h"
#include "install/install.h"
#include "saves/restore.h"

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace qm;

namespace {

Task<bool> install(RegistryStore& registry, InstallPlaces places, FinishInstallArgs args)
{
    auto r = co_await finish_install(registry, std::move(places), std::move(args));
    std::fprintf(stderr, "the install ended: %s\n", r.ok() ? "installed" : r.error().message().c_str());
    co_return r.ok();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: interrupted_child install|restore DATA_DIR FOLDER ARCHIVE LIMIT\n");
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path data_dir = argv[2], folder = argv[3], archive = argv[4];
    const std::string limit = argv[5];
    if (limit.rfind("step:", 0) == 0) {
        const int at = std::stoi(limit.substr(5));
        qm::detail::set_move_step_hook([at, seen = 0]() mutable {
            if (++seen == at) ::_exit(86);
        });
    } else {
        rlim_t bytes = std::stoull(limit);
        rlimit rl{bytes, bytes};
        rlimit no_core{0, 0};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0 || ::setrlimit(RLIMIT_CORE, &no_core) != 0) return 3;
    }

    if (mode == "install") {
        RegistryStore registry(data_dir / "installed.json", {});
        InstallPlaces places{folder, places::Machine{}};
        places.guarded.library_folders = {folder};
        run_sync(install(registry, places, {"demo", "Demo Game", archive}));
        return 0;
    }
    saves::SavePlaces places;
    places.install_folder = folder.parent_path();
    places.guarded.data_dir = data_dir;
    auto r = saves::restore_save_task(folder, archive, places);
    std::fprintf(stderr, "the restore ended: %s\n", r.ok() ? "restored" : r.error().message().c_str());
    return 0;
}
