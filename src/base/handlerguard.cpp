#include "base/handlerguard.h"

namespace {

HandlerFailureSink g_sink = nullptr;
bool g_handlersEnabled = true;

} // namespace

void SetHandlerFailureSink(HandlerFailureSink sink)
{
    g_sink = sink;
}

void SetHandlersEnabled(bool enabled)
{
    g_handlersEnabled = enabled;
}

bool HandlersEnabled()
{
    return g_handlersEnabled;
}

void ReportHandlerFailure(std::exception_ptr failure)
{
    if (g_sink) {
        g_sink(failure);
        return;
    }
    // As a failure that nothing caught: the terminate handler finds it as
    // the current exception.
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        std::terminate();
    }
}
