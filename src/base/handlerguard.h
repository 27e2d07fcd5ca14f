#ifndef HANDLERGUARD_H
#define HANDLERGUARD_H

#include <exception>
#include <utility>

// The error policy of event handlers. Every handler that a window description
// binds is called through CallHandler. A failure that leaves the handler is
// caught right there, where the control calls it, so it never unwinds through
// the toolkit's event code; the event then counts as handled, and the failure
// goes to the sink that the application installs: its error report. Without
// a sink the failure ends the program as one that nothing caught. Once the
// program is ending (the user chose Cancel in the error box), no handler runs
// again, whatever event still comes.

// Where a failure that left a handler goes.
using HandlerFailureSink = void (*)(std::exception_ptr failure);
// Installs the sink (nullptr removes it).
void SetHandlerFailureSink(HandlerFailureSink sink);

// Hands a failure that left an event handler to the sink.
void ReportHandlerFailure(std::exception_ptr failure);

// Whether handlers run: on by default, off from the moment the program ends.
void SetHandlersEnabled(bool enabled);
bool HandlersEnabled();

// Calls an event handler, if one is bound, inside a guard of its own.
template <class Handler, class... Args> void CallHandler(const Handler &handler, Args &&...args)
{
    if (!handler || !HandlersEnabled())
        return;
    try {
        handler(std::forward<Args>(args)...);
    } catch (...) {
        ReportHandlerFailure(std::current_exception());
    }
}

#endif
