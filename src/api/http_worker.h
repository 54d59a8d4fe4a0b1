#pragma once
// The HttpClient's insides: one transfer's state and the worker that drives the curl
// multi handle. Only the api's own curl wrappers include this header.

#include "api/http.h"
#include "api/http_text.h"

#include <curl/curl.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qm::api {

struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpRequest request;
    std::shared_ptr<BodySink> sink;
    HttpResponse response;
    AnswerHeaders answer_headers;
    bool body_phase = false;  // the final answer's headers are complete
    bool sink_decided = false;
    bool sink_streaming = false;
    std::optional<AppError> sink_error;
    bool canceled = false;
    std::optional<Result<HttpResponse>> result;
    asio::any_io_executor caller;
    // Resumes the awaiting task on its own executor; set once, called once.
    std::function<void()> resume;
    char errbuf[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

struct UploadCursor {
    std::shared_ptr<UploadSource> source;
    std::uint64_t offset = 0;
};

// Upload cursors live beside their transfer for as long as the easy handle may read.
struct UploadTransfer : Transfer {
    UploadCursor cursor;
};

// Decides once where the final answer's body goes; false when the sink refused it.
bool decide_sink(Transfer& t);
// The error a transfer that curl ended with `code` answers.
AppError transfer_error(const Transfer& t, CURLcode code);
// Builds the transfer and its handle. Called outside the coroutine, so that no
// temporaries of it live in a coroutine frame.
Result<std::shared_ptr<Transfer>> prepare_transfer(HttpClient::Impl& impl, HttpRequest request, std::shared_ptr<BodySink> sink);

struct HttpClient::Impl {
    std::string roots;  // PEM, referenced by every easy handle without copying
    ProxySettings proxy_http;
    ProxySettings proxy_https;
    CURLM* multi = nullptr;

    std::mutex mutex;
    std::deque<std::shared_ptr<Transfer>> incoming;
    std::vector<std::shared_ptr<Transfer>> to_cancel;
    bool stopping = false;
    std::thread worker;
    std::vector<std::shared_ptr<Transfer>> active;  // worker thread only

    ~Impl();
    // Hands the transfer to the worker thread (started with the first one); the worker
    // sets its result and calls its `resume` once.
    void submit(std::shared_ptr<Transfer> t);
    // Abandons the transfer if the worker still runs it; it then ends as canceled.
    void cancel(const std::shared_ptr<Transfer>& t);

    void run();
    void finish(std::shared_ptr<Transfer> t, CURLcode code);
    // The request's own options, callbacks and headers on top of the shared set-up.
    Result<void> configure(Transfer& t);
};

}  // namespace qm::api
