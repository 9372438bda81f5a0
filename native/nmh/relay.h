// The message loop: one browser message at a time, relayed to the application, one answer back.
#pragma once

#include "frame.h"
#include "launcher.h"
#include "nmh_log.h"

namespace velmora::nmh {

struct RelayOptions {
    int inputFd = 0;
    int outputFd = 1;
    int replyTimeoutMs = kReplyTimeoutMs;
};

// Runs until the browser's input ends; returns the exit status.
int runRelay(AppConnector& connector, const LogFn& log, const RelayOptions& options = {});

}  // namespace velmora::nmh
