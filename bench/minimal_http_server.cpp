// The floor for the bridge's /status figure: cpp-httplib answering a constant JSON body, nothing
// else. Same library, same thread pool, same loopback.
//
//   minimal_http_server PORT
#include <cstdlib>
#include <string>

#include <httplib.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    httplib::Server server;
    server.set_tcp_nodelay(true);  // as the bridge does; without it every answer waits ~40 ms
    const std::string body =
        R"({"success":true,"message":"ok","data":{"host":"tavrel","version":"1","pkcs11Configured":true}})";
    server.Get("/status", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "application/json; charset=utf-8");
    });
    return server.listen("127.0.0.1", std::atoi(argv[1])) ? 0 : 1;
}
