#pragma once
// A client started while a game that an earlier client started still runs knows it: the
// runs the data folder keeps (launcher/run_record.h) are read at start-up, and each whose
// keeper still runs, and really is the one the run names (platform/game.h, find_game), is
// the running game again: running_game answers it, Stop stops it, a second launch is
// refused, and its watcher ends its play session with its real time, counted from the
// game's own start, once it ends.
//
// The session is the member's who started the run; only their sign-in reports on it. A
// client signed out, or signed in as another member (or on another server), shows the game
// and stops it all the same, but sends no heartbeat; should the run's member not be signed
// in as it ends, its end is kept and told at a later start with them signed in. A run that
// ended while no client watched it ends then too, with its play time up to its keeper's
// end (or, when the keeper could not note that, up to its last heartbeat). An end that
// reached no server is told again at the next start; one the server answered, whatever it
// said, is done with.

#include "api/session.h"
#include "common/state_file.h"
#include "install/running.h"
#include "launcher/watcher.h"
#include "platform/game.h"
#include "platform/shell/events.h"

#include <filesystem>
#include <memory>

namespace qm {

struct ResumeEnv {
    std::filesystem::path data_dir;
    std::shared_ptr<SessionLock> session;
    std::shared_ptr<LauncherState> launcher;
    std::shared_ptr<shell::EventSink> events;
    std::shared_ptr<platform::Processes> processes;
    std::shared_ptr<WatchClock> clock;
    WatchTimings timings;
    std::shared_ptr<StateFiles> state_files;
};

// Reads the kept runs (blocking; a damaged one is kept aside as every state file is),
// records and watches those whose game runs, and tells the ends due, as above. Call it at
// start-up, before any launch.
void resume_kept_runs(const ResumeEnv& env);

// Reports for a run `member` started on `server_url`: the client of the sign-in at the
// time it is asked, while that is the run's member (run_record.h, may_report).
RunReporter member_reporter(std::shared_ptr<SessionLock> session, std::string server_url, RunMember member);

}  // namespace qm
