#pragma once

// The timing of benchmarks that run our code and a baseline in the same rounds
// and report the ratio of their medians (the machine is shared and noisy).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillory::bench {

inline double median(std::vector<double> samples) {
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
}

// The wall-clock and processor times of each run of one contender. Processor
// time is the calling thread's: on a machine that others load, the fairer
// measure of which does more work.
class Timings {
public:
    // Runs run() once, records its times and gives what it gives.
    template <class Run>
    decltype(auto) measure(Run&& run) {
        const auto start = Clock::now();
        const double cpu = thread_seconds();
        if constexpr (std::is_void_v<std::invoke_result_t<Run>>) {
            run();
            record(start, cpu);
        } else {
            decltype(auto) result = run();
            record(start, cpu);
            return result;
        }
    }

    double last_wall() const { return wall_.empty() ? 0.0 : wall_.back(); }
    double median_wall() const { return median(wall_); }
    double median_cpu() const { return median(cpu_); }

    // This contender's median divided by the baseline's (0 without samples).
    double wall_ratio(const Timings& baseline) const {
        const double b = baseline.median_wall();
        return b > 0 ? median_wall() / b : 0.0;
    }
    double cpu_ratio(const Timings& baseline) const {
        const double b = baseline.median_cpu();
        return b > 0 ? median_cpu() / b : 0.0;
    }

private:
    using Clock = std::chrono::steady_clock;

    static double thread_seconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

    void record(Clock::time_point start, double cpu) {
        cpu_.push_back(thread_seconds() - cpu);
        wall_.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }

    std::vector<double> wall_;
    std::vector<double> cpu_;
};

}  // namespace quillory::bench
