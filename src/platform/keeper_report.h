#pragma once
// What quellmoor-keeper tells the client that started it, written by the keeper
// (platform/keeper.cpp) and read by the client (platform/game.cpp): records of two ints
// on one pipe, the keeper's descriptor kReportDescriptor.
//
//   {0, pid}          the program has started, as process pid
//   {errno, 0}        it could not be started (the only record then)
//   {0, wait status}  the program itself has ended (its descendants may run on)
//
// Nothing else is ever written there; the pipe ends when the keeper does.
//
// A game's keeper is also handed the run's end note, as descriptor kNoteDescriptor (a
// helper's is not): a file of the client's that the keeper holds open for as long as it
// runs, so that a later client knows it by it (platform/game.h, find_game), and into which
// it writes, as it ends, one EndNote at the file's start.

#include <cstdint>

namespace qm::platform::keeper_report {

constexpr int kReportDescriptor = 3;
constexpr int kNoteDescriptor = 4;

struct Record {
    int code = 0;   // 0, or the errno of a start that failed
    int value = 0;  // the program's pid, or its wait status
};

struct EndNote {
    std::int64_t ended_ns = 0;  // the system's monotonic clock (CLOCK_MONOTONIC) as the keeper ended
};

}  // namespace qm::platform::keeper_report
