#pragma once

#include <string>

// A private PostgreSQL 15 server for one test: a cluster in a fresh temporary folder, listening
// on a loopback port of its own, with the superuser flashwright whose password is kPassword
// (scram-sha-256). Stopped and removed with everything in it at the end. As root the server's
// programs run as the user postgres, as initdb refuses root.
class PgCluster {
  public:
    static constexpr const char* kPassword = "plant-secret";
    // Empty when the server's programs are installed; otherwise why the test cannot run.
    static std::string Missing();
    // A loopback port nothing listens on now.
    static int FreePort();

    // `durable`: commits reach the disk (off in tests: a crashed server's commits are still
    // in the operating system's cache).
    explicit PgCluster(bool durable = false);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    bool Ok() const { return ok_; }
    bool Start();
    // `immediate`: the server ends at once, as in a crash.
    bool Stop(bool immediate);
    // postgresql://flashwright:PASSWORD@127.0.0.1:PORT/postgres
    std::string Url(const std::string& password = kPassword) const;

  private:
    bool Run(const std::string& command) const;
    std::string folder_;
    int port_ = 0;
    bool durable_;
    bool ok_ = false;
};
