// What `tsched serve` shares with the commands it runs on behalf of
// clients: its engine. Commands executed by a one-shot tsched see null.
//
// Thread-safety: set before the service takes requests and cleared after
// the last one; read from the thread that runs a request.
#pragma once

namespace agent {
class AgtEngine;
}

namespace tsched {

// The running service's engine, or null outside the service.
agent::AgtEngine* ResidentEngine();
void SetResidentEngine(agent::AgtEngine* engine);

}  // namespace tsched
