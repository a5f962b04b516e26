'use strict';

// Remote calls of the chat backend, made by the connector: a user enters or leaves the
// channel of a room. One channel per rid, created on first use.
module.exports = function (app) {
    return new ChatRemote(app);
};

function ChatRemote(app) {
    this.app = app;
    this.channelService = app.get('channelService');
}

// uid is "<username>*<rid>", sid the id of the connector that holds the user's session.
ChatRemote.prototype.add = function (uid, sid, rid, cb) {
    const channel = this.channelService.getChannel(rid, true);
    channel.add(uid, sid);
    cb(null);
};

ChatRemote.prototype.kick = function (uid, sid, rid, cb) {
    const channel = this.channelService.getChannel(rid, false);
    if (channel) {
        channel.leave(uid, sid);
    }
    cb(null);
};
