#pragma once

#include <exception>
#include <string>

// How an error that ended a command reaches the user: its text, and whether it is the
// program's own message (a plain box) or an error (an error box, exit status 1).
struct error_report {
    std::string text;
    bool plain = false;
};

// The one place where an exception becomes what the user reads: a user_error as it stands,
// no_picture_error as a plain message, running out of memory in the one wording of
// out_of_memory_error, any other exception by its message. Call it inside a catch block
// with std::current_exception().
error_report report_of(std::exception_ptr error);
