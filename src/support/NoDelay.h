#pragma once

#include <asio/ip/tcp.hpp>
#include <websocketpp/common/connection_hdl.hpp>
#include <websocketpp/common/system_error.hpp>

// Every connection of `endpoint` (a websocketpp client or server on asio) sends small frames at
// once: with Nagle's algorithm a frame written right after another waits until the peer has
// acknowledged the first, and a peer with nothing to send back delays that by some 40 ms, so a
// pass that sends several faces delivered all but the first 40 ms late.
//
// The option is set once the TCP connection exists. websocketpp's socket init handler runs
// before the socket is opened, where setting it fails without a word.
template <typename Endpoint>
void sendFramesAtOnce(Endpoint& endpoint) {
    endpoint.set_tcp_pre_init_handler([&endpoint](websocketpp::connection_hdl hdl) {
        websocketpp::lib::error_code ec;
        const auto connection = endpoint.get_con_from_hdl(hdl, ec);
        if (!connection) return;
        asio::error_code ignored;
        connection->get_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    });
}
