#include "window_downloads.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/diagnostics.hpp"
#include "base/folders.hpp"
#include "base/text.hpp"
#include "links/url.hpp"
#include "rules/downloads.hpp"

namespace quarnel::shell {
namespace {

// What the download handler holds; each download keeps its own copy, so a
// download outlives the view that started it. The user's download folder is
// read from the desktop's settings file once, when the window opens, not on
// the windowing thread at every download.
struct DownloadPlace {
    std::optional<std::filesystem::path> folder;
};

void tell_not_saved(WebKitDownload* download, const std::string& text);

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested_name, gpointer data) {
    const auto& place = *static_cast<const DownloadPlace*>(data);
    webkit_download_set_allow_overwrite(download, FALSE);
    const char* address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!address || !links::parse(address)) {
        webkit_download_cancel(download);
        return TRUE;
    }
    const auto directory = rules::downloads::download_folder(place.folder, folders::home());
    if (!directory) {
        tell_not_saved(download, rules::downloads::not_saved_text(rules::downloads::Failure::no_folder, std::nullopt, ""));
        webkit_download_cancel(download);
        return TRUE;
    }
    const auto proposal = rules::downloads::propose_destination(*directory, address, suggested_name ? suggested_name : "");
    const auto destination = rules::downloads::place_download(place.folder, proposal);
    g_autofree gchar* destination_uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
    if (!destination_uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, destination_uri);
    return TRUE;
}

void free_download_place(gpointer data, GClosure*) { delete static_cast<DownloadPlace*>(data); }

// The user is told in a dialog over the window whose page started the
// download (none when that window is gone), and the line goes to standard
// error as well.
void tell_not_saved(WebKitDownload* download, const std::string& text) {
    diagnostics::write_line("quarnel-mail", text::for_log(text));
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkWidget* window = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GtkWindow* parent = window && gtk_widget_is_toplevel(window) ? GTK_WINDOW(window) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(rules::downloads::not_saved_title).c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
    // The handler's own cancel (an address it can't read) is no failure to tell.
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    const char* destination = webkit_download_get_destination(download);
    g_autofree gchar* file = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
    const auto where = file ? std::optional<std::filesystem::path>(file) : std::nullopt;
    const auto kind = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)
                          ? rules::downloads::Failure::destination
                          : rules::downloads::Failure::transfer;
    tell_not_saved(download, rules::downloads::not_saved_text(kind, where, error ? error->message : ""));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    webkit_download_set_allow_overwrite(download, FALSE);
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                          new DownloadPlace(*static_cast<const DownloadPlace*>(data)), free_download_place,
                          GConnectFlags(0));
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

}  // namespace

bool should_download(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    const char* disposition = nullptr;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
        disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    // The server's word holds in every frame: a webmail's preview frame is
    // where its "Download" links load.
    if (disposition && rules::downloads::is_attachment(disposition)) return true;
    return webkit_response_policy_decision_is_main_frame_main_resource(decision) &&
           !webkit_response_policy_decision_is_mime_type_supported(decision);
}

void place_downloads(WebKitWebContext* web_context) {
    g_signal_connect_data(web_context, "download-started", G_CALLBACK(on_download_started),
                          new DownloadPlace{rules::downloads::user_download_dir()}, free_download_place, GConnectFlags(0));
}

}  // namespace quarnel::shell
