// The words of an error the business object reported, as tsched prints it
// on standard error and in the --json envelope: the object's code stays
// first, then its message, then what caused the failure when the message
// does not say it already.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tsched {

// "0xC013002A": the code as the object reported it.
std::string ErrorCodeText(std::uint32_t code);

// The message of one reported error with its cause: `cause` is what a
// store's file or the agent said while the command ran (empty when
// nothing), added unless the message names it already. Without a cause, a
// bare status text ("Failed to create task", no detail after it) gains
// what its status means where that helps the person to act: the agent
// unreachable, refusing, or not taking an assignment; the object not
// started.
std::string ErrorMessageText(std::uint32_t code, const std::string& message,
                             const std::string& cause);

}  // namespace tsched
