'use strict';

// In-memory state of the fake print service: accounts, shared printers, follow and white
// lists, property configs, issued tokens, print-queue records and uploaded files. Built from
// the seed file and rebuilt from it by reset(); nothing is written back to the seed.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

function clone(value) {
    return JSON.parse(JSON.stringify(value));
}

function sameText(a, b) {
    return String(a || '').toLowerCase() === String(b || '').toLowerCase();
}

class ServiceState {
    constructor(seed, uploadDir) {
        this.seed = clone(seed);
        this.uploadDir = uploadDir;
        this.reset();
    }

    reset() {
        const seed = clone(this.seed);
        this.published = seed.published || { ver: '1.2.6.4' };
        // The update checker's list of published versions; "{root}" in a text stands for the
        // server's own address.
        this.standAloneVersion = seed.standAloneVersion || [];
        this.users = (seed.users || []).map((user) => ({
            vip: 0,
            department: '',
            lan: '',
            keyt: '',
            prompt: '',
            daily_quota: null,
            logged_in_elsewhere: false,
            devices: [],
            mobile: '',
            avatar: '',
            points: 100,
            ...user,
        }));
        this.printers = (seed.printers || []).map((printer) => ({ remark: '', color: 0, ...printer }));
        this.follows = seed.follows || [];
        this.white = (seed.white || []).map((entry, index) => ({ id: index + 1, ...entry }));
        this.propConfigs = seed.prop_configs || [];
        this.propRels = seed.prop_rels || [];
        this.tokens = new Map(); // token -> e-mail
        this.printsToday = new Map(); // host e-mail -> permitted jobs counted today
        this.spool = [];
        this.remoteLog = [];
        this.pageVisits = []; // requests of the web pages, with their Authorization header
        this.requestBodies = []; // raw form bodies as they arrived
        this.smsCodes = []; // verification codes the account services would have sent
        this.registerSessions = new Map(); // registration session cookie -> { code, mobile }
        this.logins = []; // successful clogin/ calls: e-mail and login code, oldest first
        this.removeUploads();
        this.uploads = new Map(); // stored name -> upload record
        this.nextIds = {
            user: Math.max(0, ...this.users.map((u) => u.id)) + 1,
            printer: Math.max(1000, ...this.printers.map((p) => p.id)) + 1,
            white: this.white.length + 1,
            config: Math.max(0, ...this.propConfigs.map((c) => c.id)) + 1,
            spool: 1,
            upload: 1,
            loginLog: 1,
        };
    }

    removeUploads() {
        for (const upload of (this.uploads || new Map()).values()) {
            fs.rmSync(upload.path, { force: true });
        }
    }

    // Accounts and tokens

    findUser(email) {
        return this.users.find((user) => sameText(user.email, email)) || null;
    }

    findUserById(id) {
        return this.users.find((user) => user.id === id) || null;
    }

    issueToken(user) {
        const token = crypto.randomBytes(20).toString('hex');
        this.tokens.set(token, user.email);
        return token;
    }

    userForToken(token) {
        const email = this.tokens.get(token);
        return email ? this.findUser(email) : null;
    }

    isOnline(user) {
        for (const email of this.tokens.values()) {
            if (sameText(email, user.email)) {
                return true;
            }
        }
        return false;
    }

    onlineUserCount() {
        return new Set([...this.tokens.values()].map((email) => email.toLowerCase())).size;
    }

    rememberDevice(user, loginCode, address) {
        if (!loginCode || user.devices.some((device) => device.mac === loginCode)) {
            return;
        }
        user.devices.push({ mac: loginCode, lan_ip: address || '', wlan_ip: '' });
    }

    addUser(fields) {
        const user = {
            id: this.nextIds.user++,
            vip: 0,
            department: '',
            lan: '',
            daily_quota: null,
            logged_in_elsewhere: false,
            devices: [],
            mobile: '',
            avatar: '',
            points: 100,
            ...fields,
        };
        this.users.push(user);
        return user;
    }

    // Printers and their lists

    printerObject(printer) {
        const owner = this.findUser(printer.owner) || { id: 0, email: printer.owner, nick: '' };
        return {
            id: printer.id,
            print_name: printer.print_name,
            print_code: printer.print_code,
            print_mid: printer.print_mid,
            remark: printer.remark,
            color: printer.color,
            email: owner.email,
            nick: owner.nick,
            user: { id: owner.id, email: owner.email, nick: owner.nick },
        };
    }

    printersWhere(predicate) {
        return this.printers.filter(predicate).map((printer) => this.printerObject(printer));
    }

    followedOwners(user) {
        return this.follows.filter((f) => sameText(f.follower, user.email)).map((f) => f.owner);
    }

    isFollowing(follower, owner) {
        return this.follows.some((f) => sameText(f.follower, follower.email) && sameText(f.owner, owner.email));
    }

    followPrinters(user) {
        const owners = this.followedOwners(user);
        return this.printersWhere((p) => owners.some((owner) => sameText(owner, p.owner)));
    }

    // Printers of other accounts that share a non-empty group value (LAN or department).
    groupPrinters(user, key) {
        if (!user[key]) {
            return [];
        }
        return this.printersWhere((p) => {
            const owner = this.findUser(p.owner);
            return owner && !sameText(owner.email, user.email) && owner[key] === user[key];
        });
    }

    ownPrinters(user) {
        return this.printersWhere((p) => sameText(p.owner, user.email));
    }

    searchPrinters(user, text) {
        const needle = String(text || '').trim().toLowerCase();
        if (!needle) {
            return [];
        }
        return this.printersWhere((p) => {
            if (sameText(p.owner, user.email)) {
                return false;
            }
            const owner = this.findUser(p.owner) || {};
            return [p.owner, owner.nick, p.print_name].some((v) => String(v || '').toLowerCase().includes(needle));
        });
    }

    sharePrinter(user, fields) {
        const existing = this.printers.find(
            (p) => sameText(p.owner, user.email) && p.print_code === fields.code && p.print_mid === fields.mid);
        if (existing) {
            existing.print_name = fields.name;
            existing.remark = fields.remark;
            existing.color = fields.color;
            return existing;
        }
        const printer = {
            id: this.nextIds.printer++,
            owner: user.email,
            print_name: fields.name,
            print_code: fields.code,
            print_mid: fields.mid,
            remark: fields.remark,
            color: fields.color,
        };
        this.printers.push(printer);
        return printer;
    }

    withdrawPrinter(user, code, mid) {
        const index = this.printers.findIndex(
            (p) => sameText(p.owner, user.email) && p.print_code === code && p.print_mid === mid);
        if (index < 0) {
            return false;
        }
        const [printer] = this.printers.splice(index, 1);
        this.propRels = this.propRels.filter((rel) => rel.printer_id !== printer.id);
        return true;
    }

    // Follow and white lists

    follow(user, owner) {
        if (!this.isFollowing(user, owner)) {
            this.follows.push({ follower: user.email, owner: owner.email });
        }
    }

    unfollow(user, owner) {
        const before = this.follows.length;
        this.follows = this.follows.filter(
            (f) => !(sameText(f.follower, user.email) && sameText(f.owner, owner.email)));
        return this.follows.length !== before;
    }

    followList(user) {
        return this.followedOwners(user)
            .map((email) => this.findUser(email))
            .filter(Boolean)
            .map((owner) => ({ id: owner.id, email: owner.email, nick: owner.nick }));
    }

    addWhite(user, email) {
        let entry = this.white.find((w) => sameText(w.owner, user.email) && sameText(w.email, email));
        if (!entry) {
            entry = { id: this.nextIds.white++, owner: user.email, email };
            this.white.push(entry);
        }
        return entry;
    }

    deleteWhite(user, id) {
        const before = this.white.length;
        this.white = this.white.filter((w) => !(w.id === id && sameText(w.owner, user.email)));
        return this.white.length !== before;
    }

    whiteList(user) {
        return this.white.filter((w) => sameText(w.owner, user.email)).map((w) => ({ id: w.id, email: w.email }));
    }

    devicesOf(user) {
        return user.devices.map((d) => ({ email: user.email, mac: d.mac, lan_ip: d.lan_ip, wlan_ip: d.wlan_ip }));
    }

    // Accounts that follow the user and hold a live token, with their computers.
    loginFollowerDevices(user) {
        return this.follows
            .filter((f) => sameText(f.owner, user.email))
            .map((f) => this.findUser(f.follower))
            .filter((follower) => follower && this.isOnline(follower))
            .flatMap((follower) => this.devicesOf(follower));
    }

    // Print permission of a sender on the printers of a host: 1 allowed (and counted),
    // 2 the host's daily quota is used up, 0 refused.
    verifyPrint(host, sender) {
        if (!sender) {
            return 0;
        }
        const sameGroup = (key) => host[key] && host[key] === sender[key];
        const related = sameText(host.email, sender.email) || this.isFollowing(sender, host)
            || this.white.some((w) => sameText(w.owner, host.email) && sameText(w.email, sender.email))
            || sameGroup('department') || sameGroup('lan');
        if (!related) {
            return 0;
        }
        const used = this.printsToday.get(host.email) || 0;
        if (host.daily_quota !== null && host.daily_quota !== undefined && used >= host.daily_quota) {
            return 2;
        }
        this.printsToday.set(host.email, used + 1);
        return 1;
    }

    // Printer property configs, kept per account

    propConfigsOf(user) {
        return this.propConfigs.filter((c) => sameText(c.owner, user.email)).map((c) => ({
            id: c.id,
            name: c.name,
            value: c.value,
            last_suit_printer_driver: c.last_suit_printer_driver,
            printer_id: c.printer_id,
        }));
    }

    propRelsOf(user) {
        return this.propRels.filter((r) => sameText(r.owner, user.email))
            .map((r) => ({ printer_id: r.printer_id, config_id: r.config_id }));
    }

    // Creates (id 0) or updates a config and assigns it to its printer; null when the id
    // names no config of this account.
    saveProp(user, fields) {
        let config;
        let created = false;
        if (fields.id > 0) {
            config = this.propConfigs.find((c) => c.id === fields.id && sameText(c.owner, user.email));
            if (!config) {
                return null;
            }
        } else {
            config = { id: this.nextIds.config++, owner: user.email, last_suit_printer_driver: '' };
            this.propConfigs.push(config);
            created = true;
        }
        config.name = fields.name;
        config.value = fields.value;
        if (fields.last_suit_printer_driver !== undefined) {
            config.last_suit_printer_driver = fields.last_suit_printer_driver;
        }
        config.printer_id = fields.printer_id;
        const rel = this.propRels.find((r) => sameText(r.owner, user.email) && r.printer_id === fields.printer_id);
        if (rel) {
            rel.config_id = config.id;
        } else {
            this.propRels.push({ owner: user.email, printer_id: fields.printer_id, config_id: config.id });
        }
        return { config, created };
    }

    deleteProp(user, id) {
        const before = this.propConfigs.length;
        this.propConfigs = this.propConfigs.filter((c) => !(c.id === id && sameText(c.owner, user.email)));
        if (this.propConfigs.length === before) {
            return false;
        }
        this.propRels = this.propRels.filter((r) => !(r.config_id === id && sameText(r.owner, user.email)));
        return true;
    }

    // Uploaded files, served back by their stored name

    addUpload(file, fields, by = '') {
        const id = this.nextIds.upload++;
        const base = path.basename(String(file.originalname || 'file')).replace(/[^A-Za-z0-9._-]/g, '_') || 'file';
        const name = `${id}-${base}`;
        const target = path.join(this.uploadDir, name);
        fs.renameSync(file.path, target);
        const upload = {
            id, name, path: target, field: file.fieldname, originalname: file.originalname, size: file.size, fields,
            by,
        };
        this.uploads.set(name, upload);
        return upload;
    }

    // Forgets the upload of that stored name and its file; false when there is none.
    removeUpload(name) {
        const upload = this.uploads.get(name);
        if (!upload) {
            return false;
        }
        if (upload.path) {
            fs.rmSync(upload.path, { force: true });
        }
        this.uploads.delete(name);
        return true;
    }

    // An upload with no file that announces size bytes (a decimal text) when downloaded.
    addAnnouncedUpload(size) {
        const id = this.nextIds.upload++;
        const upload = { id, name: `${id}-announced.zip`, announced: size, size: 0, fields: {} };
        this.uploads.set(upload.name, upload);
        return upload;
    }
}

module.exports = { ServiceState, sameText };
