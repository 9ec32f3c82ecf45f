// Remote detection over TCP: the message codec, the client and the server.
#pragma once

#include "mylo/basic/wickam/client.hpp"
#include "mylo/basic/wickam/message.hpp"
#include "mylo/basic/wickam/server.hpp"
