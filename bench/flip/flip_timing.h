// The flipper benchmark's timing loop, the same natively and under Wine: a list of items, each
// a call timed in batches, run round-robin so that every item of one size is measured in the
// same stretch of time as the memcpy it is compared with. Per item: the median time a call over
// the rounds, and the median over the rounds of its ratio to its reference item in the same
// round (on a shared machine the speed drifts between rounds, the ratio within a round less).
// Prints a readable table and "KFBENCH <key> <value>" lines for scripts/bench.sh.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kfbench {

// Keeps the compiler from dropping or merging the writes through p.
inline void Clobber(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Item {
    std::string name;
    std::function<void()> call;
    std::function<void()> prepare;  // untimed, before each batch; may be empty
    int reference = -1;             // index of the item this one is divided by; -1: none
    int perBatch = 1;
    std::vector<double> perCall;  // microseconds, one a round
};

class Table {
public:
    // Adds an item and gives its index.
    int Add(std::string name, std::function<void()> call, int reference = -1, std::function<void()> prepare = {}) {
        m_items.push_back(Item{std::move(name), std::move(call), std::move(prepare), reference, 1, {}});
        return static_cast<int>(m_items.size()) - 1;
    }

    // One warm-up round that also sizes each batch to about batchMicroseconds, then `rounds`
    // timed rounds. Every batch starts with a few untimed calls: the items that follow the
    // ones from memory would otherwise time their first calls with their buffers out of the
    // cache (one call was not enough to bring a 1920x1080 frame back in on the development
    // machine).
    void Run(int rounds, double batchMicroseconds) {
        for (Item& item : m_items) {
            if (item.prepare) item.prepare();
            for (int i = 0; i < kWarmCalls; ++i) item.call();
            const double once = Time(item, 1);
            item.perBatch = std::max(1, static_cast<int>(batchMicroseconds / std::max(once, 0.01)));
        }
        for (int r = 0; r < rounds; ++r)
            for (Item& item : m_items) {
                if (item.prepare) item.prepare();
                for (int i = 0; i < kWarmCalls; ++i) item.call();
                item.perCall.push_back(Time(item, item.perBatch) / item.perBatch);
            }
    }

    // Prints every item under `prefix` (for example "flip/win32/720x480/").
    void Report(const std::string& prefix) const {
        for (const Item& item : m_items) {
            const double median = Median(item.perCall);
            const auto [low, high] = std::minmax_element(item.perCall.begin(), item.perCall.end());
            std::printf("%-30s %-34s %10.1f us  (%.1f to %.1f)", prefix.c_str(), item.name.c_str(), median, *low,
                        *high);
            if (item.reference >= 0) {
                std::printf("  %6.2f x %s", Ratio(item), m_items[item.reference].name.c_str());
            }
            std::printf("\n");
        }
        for (const Item& item : m_items) {
            std::printf("KFBENCH %s%s %.3f\n", prefix.c_str(), item.name.c_str(), Median(item.perCall));
            if (item.reference >= 0)
                std::printf("KFBENCH %s%s/ratio %.4f\n", prefix.c_str(), item.name.c_str(), Ratio(item));
        }
        std::fflush(stdout);
    }

private:
    static constexpr int kWarmCalls = 3;

    static double Time(const Item& item, int calls) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) item.call();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }

    double Ratio(const Item& item) const {
        const std::vector<double>& base = m_items[item.reference].perCall;
        std::vector<double> ratios;
        for (size_t r = 0; r < item.perCall.size() && r < base.size(); ++r)
            if (base[r] > 0) ratios.push_back(item.perCall[r] / base[r]);
        return Median(ratios);
    }

    std::vector<Item> m_items;
};

}  // namespace kfbench
