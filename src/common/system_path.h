#pragma once
// What the system takes as a path.

namespace qm {

// The links the kernel follows while it resolves one path (MAXSYMLINKS); an open that
// would need more fails with ELOOP.
inline constexpr int kMaxLinksOnPath = 40;

}  // namespace qm
