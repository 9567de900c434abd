/*
 * Turns per-thread partials into normalised symmetric tensors per lag, averaging over the T - lag
 * frame pairs and over count.
 */
#include "common/tensor_reduction.hpp"

#include "common/worker_threads.hpp"

namespace halvane {

void reduce_tensor_partials(const std::vector<double>& thread_partials, std::int64_t threads,
                            const std::int32_t* lags, std::int64_t J, std::int64_t T, std::int64_t count,
                            double* result) {
    const std::int64_t stride = J * tensor_components;
    for (std::int64_t k = 0; k < J; ++k) {
        // Zero-lag rows keep whatever the caller put there.
        if (lags[k] == 0) continue;
        // For example, T = 100, lag 10 and count 50 give a factor of 1 / 4500.
        const double factor = 1.0 / (static_cast<double>(T - lags[k]) * static_cast<double>(count));
        double s[tensor_components];
        for (std::int64_t c = 0; c < tensor_components; ++c)
            s[c] = sum_over_threads(thread_partials, threads, stride, k * tensor_components + c) * factor;
        write_symmetric_tensor(s, result + k * 9);
    }
}

}  // namespace halvane
