#pragma once
// The exceptions of the amplifier link.
#include <stdexcept>
#include <string>

// What the amplifier link raises to its caller: a connection that cannot be made, a broken or
// closed connection, a state query nobody answered.
class EZVError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A setting outside its range (the port); raised before any connection attempt.
class EZVRangeError : public EZVError {
public:
    using EZVError::EZVError;
};

// The amplifier closed the connection (found on a read or a send); the connection is closed
// here too and can be made again.
class EZVConnectionClosed : public EZVError {
public:
    using EZVError::EZVError;
};

// A state query in which the amplifier answered none of the queries: there is no state to show.
class EZVNotAnswering : public EZVError {
public:
    using EZVError::EZVError;
};
