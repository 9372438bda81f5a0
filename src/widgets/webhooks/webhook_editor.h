// The dialog that creates or edits one webhook endpoint, with a live preview of the request.
#pragma once

#include "models/queue_group_values.h"
#include "models/settings_webhooks.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/webhooks/webhook_texts.h"

#include <QList>

#include <functional>
#include <optional>

namespace velmora {

// The dialog names these types only through pointers and a reference, so declarations are enough
// here. Code that calls into a widget it gets from an accessor must include that widget's own
// header.
class KitButton;
class KitChip;
class KitInput;
class KitLabel;
class KitSelect;
class KitSwitch;
class KitTextArea;
class SelectableMonoText;
class WebhookProvider;

class WebhookEndpointEditor : public KitDialog {
public:
    using Done = std::function<void(std::optional<WebhookEndpoint>)>;
    static constexpr double kWidth = 900;
    static constexpr double kBodyHeight = 512;
    static constexpr double kPreviewWidth = 300;

    // The queues are taken and stored by value, so a queue that the caller adds or renames while
    // the dialog is open does not reach queues_.
    WebhookEndpointEditor(std::optional<WebhookEndpoint> edited, QList<DownloadQueue> queues,
                          WebhookProvider& provider, Done done, QWidget* parent);
    ~WebhookEndpointEditor() override;

    WebhookEndpoint draft() const;
    bool canSave() const;
    // Closes with the draft when it can be saved.
    void save();
    void cancel();
    void insertVariable(const QString& placeholder);

    // Parts a test drives.
    KitInput* nameField() const { return name_; }
    // The accessors are const but hand out non-const widgets, so a test can type or click through
    // a const reference to the dialog.
    KitInput* urlField() const { return url_; }
    KitTextArea* templateField() const { return template_; }
    KitInput* secretField() const { return secret_; }
    KitButton* saveButton() const { return save_; }
    KitButton* testButton() const { return test_; }
    KitSwitch* signSwitch() const { return sign_; }
    KitSwitch* allowHttpSwitch() const { return allowHttp_; }
    KitButton* addHeaderButton() const { return addHeader_; }
    // The list is a copy made for the call, but the pointers in it refer to the live fields.
    QList<std::pair<KitInput*, KitInput*>> headerFields() const;
    QList<KitChip*> eventChips() const { return eventChips_; }
    KitButton* advancedToggle() const { return advanced_; }
    bool advancedOpen() const { return advancedOpen_; }
    QString urlMessage() const;
    QString previewText() const;
    QString testResultText() const;
    void choosePreset(const QString& id);

private:
    WebhookEditorValues values() const;
    void refresh();
    void rebuildPresets();
    void rebuildVariables();
    void addHeaderRow(const QString& name, const QString& value);
    QWidget* buildForm();
    QWidget* buildPreview();
    QWidget* labelled(const QString& label, QWidget* content);

    std::optional<WebhookEndpoint> edited_;
    QList<DownloadQueue> queues_;
    // Held by reference, so the provider must outlive the dialog.
    WebhookProvider& provider_;
    Done done_;
    bool finished_ = false;

    QString preset_;
    // A set holds an event once however often it is added, but it keeps no order. The endpoint
    // list shows the first three entries of an endpoint's events by position, so an order has to
    // be chosen when this set becomes an endpoint.
    QSet<QString> events_;
    QString queueId_;
    bool advancedOpen_ = false;
    bool urlTouched_ = false;

    // This pointer and the widget pointers below start null, and an accessor called before its
    // widget is built returns null. They are plain pointers, so destroying these members deletes
    // no widget; Qt deletes child widgets through their parent.
    QWidget* presetBox_ = nullptr;
    KitInput* name_ = nullptr;
    KitInput* url_ = nullptr;
    KitLabel* urlNote_ = nullptr;
    KitLabel* eventsNote_ = nullptr;
    QList<KitChip*> eventChips_;
    KitSelect* queue_ = nullptr;
    KitButton* advanced_ = nullptr;
    QWidget* advancedBox_ = nullptr;
    QWidget* headerBox_ = nullptr;
    // The list is not told when a row widget dies, so code that deletes a row must also take its
    // pointer out of here.
    QList<QWidget*> headerRows_;
    KitButton* addHeader_ = nullptr;
    KitTextArea* template_ = nullptr;
    QWidget* variableBox_ = nullptr;
    QStringList shownVariables_;
    KitSwitch* sign_ = nullptr;
    QWidget* secretRow_ = nullptr;
    KitInput* secret_ = nullptr;
    KitSwitch* allowHttp_ = nullptr;
    KitSwitch* useProxy_ = nullptr;
    SelectableMonoText* preview_ = nullptr;
    KitButton* test_ = nullptr;
    // The class keyword declares WebhookSpinner in the velmora namespace, not as a nested type,
    // which is why it needs no entry among the declarations at the top.
    class WebhookSpinner* testSpinner_ = nullptr;
    KitLabel* testResult_ = nullptr;
    KitButton* save_ = nullptr;
};

// Opens the editor over the window of `context`; `done` gets the endpoint on Save and none when
// the dialog closes any other way.
WebhookEndpointEditor* showWebhookEndpointDialog(QWidget* context,
                                                 std::optional<WebhookEndpoint> edited,
                                                 const QList<DownloadQueue>& queues,
                                                 WebhookProvider& provider,
                                                 WebhookEndpointEditor::Done done);

}  // namespace velmora
