/*
 * Routes a handler's failure through the global Application, which must exist.
 */
#include "app/handlerguard.h"

#include "app/tapplication.h"

void ReportHandlerFailure(std::exception_ptr failure)
{
    Application->HandleException(failure);
}
