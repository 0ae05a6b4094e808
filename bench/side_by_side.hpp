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
// measure of which does more work. The whole process's is kept beside it, for
// contenders that hand work to other threads.
class Timings {
public:
    // Runs run() once, records its times and gives what it gives.
    template <class Run>
    decltype(auto) measure(Run&& run) {
        const auto start = Clock::now();
        const double cpu = thread_seconds();
        const double process_cpu = process_seconds();
        if constexpr (std::is_void_v<std::invoke_result_t<Run>>) {
            run();
            record(start, cpu, process_cpu);
        } else {
            decltype(auto) result = run();
            record(start, cpu, process_cpu);
            return result;
        }
    }

    double last_wall() const { return wall_.empty() ? 0.0 : wall_.back(); }
    double median_wall() const { return median(wall_); }
    double median_cpu() const { return median(cpu_); }
    double median_process_cpu() const { return median(process_cpu_); }

    // This contender's median divided by the baseline's (0 without samples).
    double wall_ratio(const Timings& baseline) const {
        const double b = baseline.median_wall();
        return b > 0 ? median_wall() / b : 0.0;
    }
    double cpu_ratio(const Timings& baseline) const {
        const double b = baseline.median_cpu();
        return b > 0 ? median_cpu() / b : 0.0;
    }
    double process_cpu_ratio(const Timings& baseline) const {
        const double b = baseline.median_process_cpu();
        return b > 0 ? median_process_cpu() / b : 0.0;
    }

private:
    using Clock = std::chrono::steady_clock;

    static double seconds_of(clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }
    static double thread_seconds() { return seconds_of(CLOCK_THREAD_CPUTIME_ID); }
    static double process_seconds() { return seconds_of(CLOCK_PROCESS_CPUTIME_ID); }

    void record(Clock::time_point start, double cpu, double process_cpu) {
        cpu_.push_back(thread_seconds() - cpu);
        process_cpu_.push_back(process_seconds() - process_cpu);
        wall_.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }

    std::vector<double> wall_;
    std::vector<double> cpu_;
    std::vector<double> process_cpu_;
};

}  // namespace quillory::bench
