#include "window_downloads.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/diagnostics.hpp"
#include "base/folders.hpp"
#include "links/url.hpp"
#include "main/downloads.hpp"

namespace quarnel::main_window {
namespace {

// What the download handler holds; each download keeps its own copy, so a
// download outlives the view that started it. The user's download folder is
// read from the desktop's settings file once, when the window opens, not on
// the windowing thread at every download.
struct DownloadPlace {
    std::optional<std::filesystem::path> folder;
};

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested_name, gpointer data) {
    const auto& place = *static_cast<const DownloadPlace*>(data);
    webkit_download_set_allow_overwrite(download, FALSE);
    const char* address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!address || !url::parse(address)) {
        webkit_download_cancel(download);
        return TRUE;
    }
    const auto directory = downloads::download_folder(place.folder, folders::home());
    if (!directory) {
        diagnostics::write_line("quarnel-mail", "a download is not saved: there is no home folder to save it in");
        webkit_download_cancel(download);
        return TRUE;
    }
    const auto proposal = downloads::propose_destination(*directory, address, suggested_name ? suggested_name : "");
    const auto destination = downloads::place_download(place.folder, proposal);
    g_autofree gchar* destination_uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
    if (!destination_uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, destination_uri);
    return TRUE;
}

void free_download_place(gpointer data, GClosure*) { delete static_cast<DownloadPlace*>(data); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    webkit_download_set_allow_overwrite(download, FALSE);
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                          new DownloadPlace(*static_cast<const DownloadPlace*>(data)), free_download_place,
                          GConnectFlags(0));
}

}  // namespace

bool should_download(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
    const char* disposition = nullptr;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
        disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    const bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
    return attachment || !webkit_response_policy_decision_is_mime_type_supported(decision);
}

void place_downloads(WebKitWebContext* web_context) {
    g_signal_connect_data(web_context, "download-started", G_CALLBACK(on_download_started),
                          new DownloadPlace{downloads::user_download_dir()}, free_download_place, GConnectFlags(0));
}

}  // namespace quarnel::main_window
