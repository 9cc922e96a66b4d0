/*
 * Turns a numeric status into fixed English text through a single switch; it keeps no state, so
 * concurrent calls need no lock.
 */
#include "api/server/HttpStatusText.h"

// The result points to a string literal: it is never null, stays valid for the whole run, and must
// not be freed or written to.
const char* HttpStatusText(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        // RFC 9110 calls this one "Content Too Large"; the older wording is equally valid, since
        // clients go by the number.
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        // A code such as 302 matches no case and lands here, as do zero and negative values.
        default:
            return "";
    }
}
