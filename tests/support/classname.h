#ifndef CLASSNAME_H
#define CLASSNAME_H

#include <QByteArray>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

// The class of a failure, as its source names it ("EFOpenError").
inline QByteArray ClassName(const std::exception &e)
{
    int status = 0;
    char *name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QByteArray result(status == 0 ? name : typeid(e).name());
    std::free(name);
    return result;
}

#endif
