// The pages' way into the client. Every call goes through window.ClientDataBrige, which the
// client adds to its own pages only; outside the client (or when a reply is empty or not JSON)
// a call gives null, and the pages show their empty state.
(function () {
    'use strict';

    function call(cmd, args) {
        var bridge = window.ClientDataBrige;
        if (!bridge || typeof bridge.WebUIBridgeCall !== 'function') {
            return null;
        }
        var request = { cmd: cmd };
        if (args) {
            for (var name in args) {
                if (Object.prototype.hasOwnProperty.call(args, name)) {
                    request[name] = args[name];
                }
            }
        }
        var reply = bridge.WebUIBridgeCall(JSON.stringify(request));
        if (!reply) {
            return null;
        }
        try {
            return JSON.parse(reply);
        } catch (e) {
            return null;
        }
    }

    // Asks the page's own window to close (the popup closes its overlay).
    function closeWindow() {
        var parent = window.ParentWidget;
        if (parent && typeof parent.WebUIBridgeCall === 'function') {
            parent.WebUIBridgeCall('CloseWidget');
        }
    }

    // A new element with text content only: names from the service never become markup.
    function el(tag, text, className) {
        var node = document.createElement(tag);
        if (text !== undefined && text !== null) {
            node.textContent = String(text);
        }
        if (className) {
            node.className = className;
        }
        return node;
    }

    function button(text, onClick, plain) {
        var node = el('button', text, plain ? 'plain' : '');
        node.addEventListener('click', onClick);
        return node;
    }

    function showEmpty(list, text) {
        list.textContent = '';
        list.appendChild(el('li', text, 'empty'));
    }

    function isOk(reply) {
        return !!reply && Number(reply.status) === 1;
    }

    // Events the client sends the page (for example "installEnded" when a printer install it
    // started is over): on(name, fn) listens, the client calls dispatch(name, detail).
    var listeners = {};
    function on(name, fn) {
        (listeners[name] = listeners[name] || []).push(fn);
    }
    function dispatch(name, detail) {
        (listeners[name] || []).forEach(function (fn) {
            fn(detail);
        });
    }

    window.TavrinClient = { call: call, closeWindow: closeWindow, el: el, button: button,
                            showEmpty: showEmpty, isOk: isOk, on: on, dispatch: dispatch };
})();
