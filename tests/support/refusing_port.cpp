/*
 * Keeps a bound, never listening loopback socket, reserving its port until destruction.
 */
#include "support/refusing_port.h"

#include <unistd.h>

#include "support/loopback_server.h"

namespace kurvane::test {

RefusingPort::RefusingPort() { socket_ = BindLoopback(port_); }

RefusingPort::~RefusingPort() { close(socket_); }

}  // namespace kurvane::test
