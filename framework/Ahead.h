// Work a window needs that can begin before the window exists: it begins on a thread of its
// own when the program creates its first window, and the window takes the result when it is
// made. Taken again, or taken before it began, it begins at that moment.
#pragma once

#include <functional>
#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace framework {

namespace detail {

class AheadWork {
public:
    AheadWork();
    virtual ~AheadWork();
    AheadWork(const AheadWork &) = delete;
    AheadWork &operator=(const AheadWork &) = delete;

    virtual void begin() = 0;
};

// Begins every piece of work declared ahead; the application calls it before its first window.
void BeginAheadWork();

} // namespace detail

// The job on a thread of its own, or, when no thread can be had, on the thread that asks for
// its result.
template <typename Job> auto RunOnThread(const Job &job) -> std::future<std::invoke_result_t<Job>> {
    try {
        return std::async(std::launch::async, job);
    } catch (const std::system_error &) {
        return std::async(std::launch::deferred, job);
    }
}

// Declared once, at namespace scope, beside the window that takes it; used by the GUI thread.
template <typename Result> class Ahead : private detail::AheadWork {
public:
    explicit Ahead(std::function<Result()> job) : job_(std::move(job)) {}

    // What the work begun ahead gives (get() raises what it raised).
    std::future<Result> Take() {
        if (!begun_.valid())
            begin();
        return std::move(begun_);
    }

private:
    void begin() override { begun_ = RunOnThread(job_); }

    std::function<Result()> job_;
    std::future<Result> begun_;
};

} // namespace framework
