#pragma once
// Lets a test meet folders it may not read or change even when it runs as root: drops
// the rights that let root ignore file modes, for the calling thread only, until the
// guard ends. Without those rights to begin with, nothing changes.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace qm::test {

class WithoutFileRights {
public:
    WithoutFileRights()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) throw std::runtime_error("capget failed");
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        if (::syscall(SYS_capset, &m_header, lowered) != 0) throw std::runtime_error("capset failed");
    }
    ~WithoutFileRights() { ::syscall(SYS_capset, &m_header, m_saved); }
    WithoutFileRights(const WithoutFileRights&) = delete;
    WithoutFileRights& operator=(const WithoutFileRights&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
};

}  // namespace qm::test
