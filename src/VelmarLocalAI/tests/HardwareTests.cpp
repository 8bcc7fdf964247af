// The Linux hardware reading over stand-in /proc and /sys trees and an
// nvidia-smi fixture program at its real command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "VelmarLocalAI/LinuxHardwareDetector.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarLocalAI;
namespace fs = std::filesystem;

namespace {

// Parent folders come first because an output stream does not create them, and its failure would
// pass without notice here. An existing file is replaced whole, which the tests use to change a
// reading. The temporary stream closes at the end of the statement, so the text is on disk before
// the code under test reads it.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each instance owns its own temporary directory, so several machines in one test share nothing.
// Nothing exists under proc() or sys() until a method writes it; an untouched Machine is one where
// every file is absent.
struct Machine {
    VelmarTesting::TemporaryDirectory dir;
    fs::path proc() const { return dir.path() / "proc"; }
    fs::path sys() const { return dir.path() / "sys"; }

    // Two packages of two cores with two threads each: 4 cores, 8 processors.
    void x86() {
        put(proc() / "meminfo", "MemTotal:       65753348 kB\nMemFree:        1234 kB\n");
        std::string info;
        for (int i = 0; i < 8; ++i) {
            info += "processor\t: " + std::to_string(i) + "\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 9 7950X 16-Core Processor\n\n";
            put(sys() / ("devices/system/cpu/cpu" + std::to_string(i)) / "topology/physical_package_id", std::to_string(i / 4) + "\n");
            // For processors 0 to 7 this gives cores 0,0,1,1,0,0,1,1, while the package is 0 for
            // the first four and 1 for the rest. Core ids repeat across packages, so a core is the
            // pair: (0,0), (0,1), (1,0), (1,1) make 4. Counting core ids alone would give 2.
            put(sys() / ("devices/system/cpu/cpu" + std::to_string(i)) / "topology/core_id", std::to_string((i / 2) % 2) + "\n");
        }
        put(proc() / "cpuinfo", info);
        // The cpufreq folder also begins with "cpu" but is no processor; the core count has to
        // stay 4 with it there.
        put(sys() / "devices/system/cpu/cpufreq/policy0", "");
    }
    void arm() {
        put(proc() / "meminfo", "MemTotal:        8000000 kB\n");
        put(proc() / "cpuinfo", "processor\t: 0\nBogoMIPS\t: 108.00\nCPU implementer\t: 0x41\n");
        // The length is given because the text holds a NUL: 30 characters and the terminator make
        // 31. Built from the literal alone, the string would stop before the NUL, and the test
        // could not show that the reader strips it.
        put(sys() / "firmware/devicetree/base/model", std::string("Raspberry Pi 5 Model B Rev 1.0\0", 31));
    }
    // The same layout serves for cards of other makers through the vendor argument. Without a
    // product the product_name file is absent, not empty.
    void amd(int card, std::uint64_t bytes, std::optional<std::string> product = std::nullopt, std::string vendor = "0x1002") {
        const fs::path device = sys() / ("class/drm/card" + std::to_string(card)) / "device";
        put(device / "vendor", vendor + "\n");
        put(device / "mem_info_vram_total", std::to_string(bytes) + "\n");
        if (product) put(device / "product_name", *product + "\n");
    }
    // The script gets a shebang and execute permission, since a file written by put has none and
    // could not be started. The returned path is meant for detector().
    fs::path smi(std::string_view body) const {
        const fs::path path = dir.path() / "nvidia-smi";
        put(path, std::string("#!/bin/sh\n") + std::string(body));
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // The default path names no program, so an nvidia-smi installed on the machine running the
    // tests cannot change a result.
    LinuxHardwareDetector detector(const fs::path& smi = "/nonexistent/nvidia-smi",
                                   std::chrono::duration<double> deadline = LinuxHardwareDetector::defaultDeadline) const {
        return LinuxHardwareDetector(proc().string(), sys().string(), smi, deadline);
    }
};

}  // namespace

TEST(LocalAIHardware, QuickProfileFromTheTrees) {
    Machine x86;
    x86.x86();
    const auto h = LocalHardware::read(x86.proc().string(), x86.sys().string());
    EXPECT_EQ(h.memoryGiB, 62);  // 65753348 kB = 62.7 GiB, rounded down
    EXPECT_EQ(h.chipName, "AMD Ryzen 9 7950X 16-Core Processor");
    EXPECT_EQ(h.cpuCores, 4);
    EXPECT_FALSE(h.appleSilicon);
    EXPECT_EQ(h.macOSMajor, 0);
    EXPECT_FALSE(h.gpuBudgetGiB);

    Machine arm;
    arm.arm();
    const auto a = LocalHardware::read(arm.proc().string(), arm.sys().string());
    // 8000000 kB is 7.63 GiB, rounded down. This cpuinfo has no "model name" line, so the chip
    // name below comes from the device tree file.
    EXPECT_EQ(a.memoryGiB, 7);
    EXPECT_EQ(a.chipName, "Raspberry Pi 5 Model B Rev 1.0");
    EXPECT_FALSE(a.cpuCores);  // no topology here; current() falls back to the online count

    Machine empty;
    const auto e = LocalHardware::read(empty.proc().string(), empty.sys().string());
    // A missing meminfo reads as 0 GiB rather than as an error, and the chip name stays unset.
    EXPECT_EQ(e.memoryGiB, 0);
    EXPECT_FALSE(e.chipName);
}

TEST(LocalAIHardware, MemoryCountsTheInstalledBlocksNotWhatTheKernelKeeps) {
    // 24 GiB installed; the kernel reports 23.5 GiB as MemTotal.
    Machine m;
    m.x86();
    put(m.proc() / "meminfo", "MemTotal:       24678064 kB\n");
    EXPECT_EQ(LocalHardware::read(m.proc().string(), m.sys().string()).memoryGiB, 23);  // no blocks: MemTotal
    // The figure is hexadecimal without a prefix: 0x8000000 is 134217728 bytes. Read as decimal it
    // would be about 8 MB, and the block sum would fall far short.
    put(m.sys() / "devices/system/memory/block_size_bytes", "8000000\n");  // 128 MiB
    for (int i = 0; i < 192; ++i)
        put(m.sys() / ("devices/system/memory/memory" + std::to_string(i)) / "online", i == 7 ? "" : "1\n");
    // Block 7 was written empty in the loop and gets its 1 here, before the next read. All 192
    // blocks are then on line: 192 x 128 MiB = 24 GiB.
    put(m.sys() / "devices/system/memory/memory7/online", "1\n");
    const auto h = LocalHardware::read(m.proc().string(), m.sys().string());
    EXPECT_EQ(h.memoryGiB, 24);
    EXPECT_NE(LocalAISuitability::assess(h).reasonKey, "local.fit.memory_tight");
    // A block taken off line does not count.
    for (int i = 0; i < 16; ++i) put(m.sys() / ("devices/system/memory/memory" + std::to_string(i)) / "online", "0\n");
    // With blocks 0 to 15 off line, 176 x 128 MiB = 22 GiB remain, less than MemTotal. The
    // expected 23 is MemTotal's figure, so a smaller block sum must not pull the result down.
    EXPECT_EQ(LocalHardware::read(m.proc().string(), m.sys().string()).memoryGiB, 23);
    // Unreadable block sizes leave MemTotal.
    put(m.sys() / "devices/system/memory/block_size_bytes", "zz\n");
    EXPECT_EQ(LocalHardware::read(m.proc().string(), m.sys().string()).memoryGiB, 23);
}

TEST(LocalAIHardware, AMDCardsGiveTheLargestBudget) {
    Machine m;
    m.x86();
    m.amd(0, 8ULL << 30);
    // The odd 12345 bytes check that the budget is rounded down to whole GiB. The name has to come
    // from this same card, the one with the largest memory that counts.
    m.amd(1, (24ULL << 30) + 12345, "AMD Radeon RX 7900 XTX");
    m.amd(2, 64ULL << 30, std::nullopt, "0x8086");  // Intel graphics count as no card
    const auto h = m.detector().detect();
    EXPECT_EQ(h.gpuBudgetGiB, 24);
    EXPECT_EQ(h.gpuName, "AMD Radeon RX 7900 XTX");
    EXPECT_FALSE(h.gpuCores);
    EXPECT_EQ(LocalAISuitability::assess(h).reasonKey, "local.fit.unmeasured");

    Machine unnamed;
    unnamed.x86();
    // The one card is number 3, so the search may not assume that numbering starts at 0 or has no
    // gaps.
    unnamed.amd(3, 16ULL << 30);
    const auto u = unnamed.detector().detect();
    EXPECT_EQ(u.gpuBudgetGiB, 16);
    EXPECT_FALSE(u.gpuName);  // the driver gives no product name

    Machine none;
    none.x86();
    // This card has both a size and a name, so neither may reach the result when the vendor does
    // not count. The verdict then changes from local.fit.unmeasured to local.fit.no_gpu.
    none.amd(0, 64ULL << 30, "Intel Arc", "0x8086");
    const auto n = none.detector().detect();
    EXPECT_FALSE(n.gpuBudgetGiB);
    EXPECT_FALSE(n.gpuName);
    EXPECT_EQ(LocalAISuitability::assess(n).reasonKey, "local.fit.no_gpu");
}

TEST(LocalAIHardware, NvidiaSMIAnswersAndItsFailures) {
    struct Case {
        const char* name;
        std::string script;
        std::optional<std::int64_t> budget;
        std::optional<std::string> gpu;
    };
    // The fixture checks its arguments as the real program takes them.
    const std::string check =
        "[ \"$1\" = --query-gpu=name,memory.total ] && [ \"$2\" = --format=csv,noheader,nounits ] && [ $# = 2 ] || exit 64\n";
    // The program reports MiB: 24564 / 1024 is 23.99, so 23, and of two cards the larger counts,
    // 81920 / 1024 = 80. A wrong command line exits with 64 and would show up as 8 instead of 23.
    // The garbage script exits with 0, so its text itself has to be rejected.
    const std::vector<Case> cases{
        {"one card", check + "echo 'NVIDIA GeForce RTX 4090, 24564'\n", 23, "NVIDIA GeForce RTX 4090"},
        {"two cards", check + "echo 'NVIDIA A10, 23028'\necho 'NVIDIA A100-SXM4-80GB, 81920'\n", 80, "NVIDIA A100-SXM4-80GB"},
        {"no driver",
         "echo 'NVIDIA-SMI has failed because it couldn'\\''t communicate with the NVIDIA driver.'\nexit 9\n", 8,
         "AMD Radeon Pro"},
        {"garbage", check + "echo 'this is not, csv at all'\necho '[]'\n", 8, "AMD Radeon Pro"},
        {"hangs", "exec sleep 30\n", 8, "AMD Radeon Pro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.x86();
        // This card is what remains when nvidia-smi gives no usable answer, hence 8 and "AMD
        // Radeon Pro" in the failing cases.
        m.amd(0, 8ULL << 30, "AMD Radeon Pro");
        // The short deadline has to cut off the 30 second sleep. That script uses exec, so the
        // sleep replaces the shell and is itself the process being waited for.
        const auto h = m.detector(m.smi(c.script), std::chrono::milliseconds(300)).detect();
        EXPECT_EQ(h.gpuBudgetGiB, c.budget);
        EXPECT_EQ(h.gpuName, c.gpu);
        EXPECT_EQ(h.memoryGiB, 62);
    }
    // The cases pass their own deadline, so the default is checked apart.
    EXPECT_EQ(LinuxHardwareDetector::defaultDeadline, std::chrono::seconds(12));
}
