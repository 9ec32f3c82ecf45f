// Remote detection over TCP: the message codec, the client and the server,
// the receive-and-save server, the older array codec and the older detection
// server and client.
#pragma once

#include "mylo/basic/wickam/array_codec.hpp"
#include "mylo/basic/wickam/client.hpp"
#include "mylo/basic/wickam/detect.hpp"
#include "mylo/basic/wickam/message.hpp"
#include "mylo/basic/wickam/rev_and_save.hpp"
#include "mylo/basic/wickam/server.hpp"
