#pragma once
#include <stdexcept>
#include <string>

// What the amplifier link raises to its caller: a connection that cannot be made, a broken or
// closed connection, a reply the state query cannot read.
class EZVError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A setting outside its range (the port); raised before any connection attempt.
class EZVRangeError : public EZVError {
public:
    using EZVError::EZVError;
};

// A state-query reply that should be a whole number and is not.
class EZVConvertError : public EZVError {
public:
    using EZVError::EZVError;
};
