#ifndef HANDLERGUARD_H
#define HANDLERGUARD_H

#include <exception>
#include <utility>

// Hands a failure that left an event handler to the application's error
// report.
void ReportHandlerFailure(std::exception_ptr failure);

// Calls an event handler, if one is bound, inside a guard of its own. A
// failure that leaves the handler is reported right here, where the control
// calls it, so it never unwinds through the toolkit's event code; the event
// then counts as handled.
template <class Handler, class... Args> void CallHandler(const Handler &handler, Args &&...args)
{
    if (!handler)
        return;
    try {
        handler(std::forward<Args>(args)...);
    } catch (...) {
        ReportHandlerFailure(std::current_exception());
    }
}

#endif
