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

namespace qm::platform::keeper_report {

constexpr int kReportDescriptor = 3;

struct Record {
    int code = 0;   // 0, or the errno of a start that failed
    int value = 0;  // the program's pid, or its wait status
};

}  // namespace qm::platform::keeper_report
