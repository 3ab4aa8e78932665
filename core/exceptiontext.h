#pragma once
// exceptionText() and currentExceptionText(): the one way to turn a caught exception into text.
#include <QString>

#include <exception>

// The text of a caught exception, for logs and LastError: what() of a std::exception,
// "unknown failure" for anything else.
QString exceptionText(std::exception_ptr e);

// The same for the exception being handled; call it only inside a catch block.
inline QString currentExceptionText()
{
    return exceptionText(std::current_exception());
}
