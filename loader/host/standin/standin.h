// What the local stand-ins of outside services share: a call journal, scripted outcomes taken in
// order before a default, and delivery of their answers from the UI run loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/runloop/runloop.h"

namespace tov::host::standin {

// The calls a stand-in has seen, in order; safe from any thread.
template <typename Call> class Journal {
  public:
    void add(Call call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// The next scripted outcome, or fallback once the script has run out.
template <typename T, typename D> T next(std::deque<T> &script, D fallback) {
    if (script.empty())
        return fallback;
    T value = std::move(script.front());
    script.pop_front();
    return value;
}

// Replaces a script with the first `limit` of values.
template <typename T> void fill(std::deque<T> &script, const std::vector<T> &values, size_t limit) {
    script.clear();
    for (size_t i = 0; i < values.size() && i < limit; ++i)
        script.push_back(values[i]);
}

// A short script of answers and the answer given once it has run out. Not locked: it lives
// under its owner's mutex.
template <typename T, int32_t Length = 16> class Script {
  public:
    explicit Script(T initialDefault) : initial_(initialDefault), default_(initialDefault) {}

    // Replaces the script with the first answers (at most Length of them).
    void load(const T *answers, int32_t count) {
        count_ = next_ = 0;
        for (int32_t i = 0; i < count && i < Length; ++i)
            answers_[count_++] = answers[i];
    }
    void setDefault(T answer) { default_ = answer; }
    // The next answer comes from the script rather than the default.
    bool scripted() const { return next_ < count_; }
    T next() { return next_ < count_ ? answers_[next_++] : default_; }
    // Back to no script and the first default.
    void reset() {
        count_ = next_ = 0;
        default_ = initial_;
    }

  private:
    T answers_[Length]{};
    int32_t count_ = 0;
    int32_t next_ = 0;
    T initial_;
    T default_;
};

// A request to change a points balance: an award adds its amount, a spend takes it away.
enum class BalanceChange { Award, Spend };

// Applies the change to the balance. A negative amount, a spend of more than the balance holds
// and an award past the largest balance fail and leave the balance as it was.
inline bool changeBalance(int32_t &balance, BalanceChange change, int32_t amount) {
    const int64_t after =
        change == BalanceChange::Spend ? int64_t{balance} - amount : int64_t{balance} + amount;
    if (amount < 0 || (change == BalanceChange::Spend && after < 0) || after > INT32_MAX)
        return false;
    balance = static_cast<int32_t>(after);
    return true;
}

// Runs f later on the UI run loop; dropped when the loop takes no more work.
template <typename F> void later(F f) {
    auto *task = new F(std::move(f));
    if (!runloop::post(
            [](void *context) {
                auto *function = static_cast<F *>(context);
                (*function)();
                delete function;
            },
            task))
        delete task;
}

// A text argument as a journal records it.
inline std::string text(const char *value) {
    return value ? value : "(null)";
}

inline std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

} // namespace tov::host::standin
