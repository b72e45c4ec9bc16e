// A std::thread that joins when its owner goes away, so that no scope can end while the work it
// started still reads the scope's variables (what std::jthread does, without the stop token that not
// every standard library offers yet).
#pragma once

#include <thread>
#include <utility>

namespace minkpix {

class JoiningThread {
public:
    template <class Function>
    explicit JoiningThread(Function&& work) : thread_(std::forward<Function>(work)) {}
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;
    ~JoiningThread() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace minkpix
