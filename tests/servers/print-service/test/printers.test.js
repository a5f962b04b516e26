'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { useServer, ALICE, BOB, CAROL } = require('../testlib/fixture');

const ctx = useServer();
const ids = (list) => list.map((p) => p.id).sort();

describe('printer lists', () => {
    // Seed: alice follows bob, bob and carol follow alice; alice and carol share a LAN,
    // alice and bob a department.
    const expected = [
        // account: follow/printer, user/printer_wlan, department_member/printer, user/printer
        [ALICE, [1002], [1003], [1002], [1001]],
        [BOB, [1001], [], [1001], [1002]],
        [CAROL, [1001], [1001], [], [1003]],
    ];
    const paths = ['follow/printer', 'user/printer_wlan', 'department_member/printer', 'user/printer'];
    for (const [account, ...lists] of expected) {
        test(`lists of ${account[0]}`, async () => {
            const token = await ctx.login(...account);
            for (const [i, path] of paths.entries()) {
                const printerIds = lists[i];
                const reply = await ctx.call('GET', path, { token });
                assert.equal(reply.http, 200);
                assert.ok(Array.isArray(reply.json), path);
                assert.deepEqual(ids(reply.json), printerIds, path);
            }
        });
    }

    test('a printer object carries the members the print pipeline reads', async () => {
        const [printer] = (await ctx.call('GET', 'follow/printer', { token: await ctx.login(...ALICE) })).json;
        assert.deepEqual(printer, {
            id: 1002,
            print_name: 'Bob Colour Inkjet',
            print_code: 'Canon PIXMA G3010',
            print_mid: 'bob-desk-0002',
            remark: '',
            color: 1,
            email: 'bob@example.com',
            nick: 'Bob',
            user: { id: 2, email: 'bob@example.com', nick: 'Bob' },
        });
    });
});

describe('follow', () => {
    test('follow and unfollow by e-mail change the followed list', async () => {
        const token = await ctx.login(...ALICE);
        assert.equal((await ctx.call('POST', 'follow', { token, form: 'email=carol%40example.com' })).json.status, 200);
        assert.deepEqual(ids((await ctx.call('GET', 'follow/printer', { token })).json), [1002, 1003]);
        assert.deepEqual((await ctx.call('GET', 'follow/list', { token })).json.map((u) => u.email).sort(),
            ['bob@example.com', 'carol@example.com']);
        assert.equal((await ctx.call('DELETE', 'follow?email=bob@example.com', { token })).json.status, 200);
        assert.deepEqual(ids((await ctx.call('GET', 'follow/printer', { token })).json), [1003]);
    });

    test('unfollow by id takes the owner\'s account id', async () => {
        const token = await ctx.login(...ALICE);
        assert.equal((await ctx.call('DELETE', 'follow?id=2', { token })).json.status, 200);
        assert.deepEqual((await ctx.call('GET', 'follow/printer', { token })).json, []);
        assert.equal((await ctx.call('DELETE', 'follow?id=2', { token })).json.status, 404);
    });

    const refusals = [
        ['POST', 'follow', 'email=zed@example.com', 404],
        ['POST', 'follow', 'email=alice@example.com', 400],
        ['DELETE', 'follow?email=carol@example.com', undefined, 404],
        ['DELETE', 'follow?id=abc', undefined, 404],
    ];
    for (const [method, path, form, status] of refusals) {
        test(`${method} ${path} answers status ${status}`, async () => {
            const reply = await ctx.call(method, path, { token: await ctx.login(...ALICE), form });
            assert.equal(reply.json.status, status);
        });
    }
});

test('white list: add (201), list, delete (200), delete again (404)', async () => {
    const token = await ctx.login(...ALICE);
    const added = await ctx.call('POST', 'white', { token, form: 'email=dave@example.com' });
    assert.equal(added.json.status, 201);
    const list = await ctx.json('GET', 'white/list', { token });
    assert.deepEqual(list, [{ id: added.json.id, email: 'dave@example.com' }]);
    assert.equal((await ctx.call('DELETE', `white/${added.json.id}`, { token })).json.status, 200);
    assert.equal((await ctx.call('DELETE', `white/${added.json.id}`, { token })).json.status, 404);
    assert.equal((await ctx.call('POST', 'white', { token, form: 'email=zed@example.com' })).json.status, 404);
});

describe('computers', () => {
    test('user/mac_list/<e-mail> lists that account\'s computers', async () => {
        const token = await ctx.login(...ALICE);
        assert.deepEqual((await ctx.call('GET', 'user/mac_list/bob@example.com', { token })).json,
            [{ email: 'bob@example.com', mac: '02:00:00:00:00:02', lan_ip: '192.0.2.12', wlan_ip: '198.51.100.12' }]);
        assert.deepEqual((await ctx.call('GET', 'user/mac_list/nobody', { token })).json, []);
    });

    test('//follow/login_follower_list holds the followers that are signed in', async () => {
        const token = await ctx.login(...ALICE);
        assert.deepEqual((await ctx.call('GET', '/follow/login_follower_list', { token })).json, []);
        await ctx.login(...BOB);
        const reply = await ctx.call('GET', '/follow/login_follower_list', { token });
        assert.equal(reply.http, 200);
        assert.deepEqual([...new Set(reply.json.map((d) => d.email))], ['bob@example.com']);
        assert.ok(reply.json.some((d) => d.mac === 'bob@example.com-pc'));
    });
});

describe('sharing', () => {
    test('user/printer_deal/ shares a printer that followers then see; user/printer_del/ withdraws it', async () => {
        const alice = await ctx.login(...ALICE);
        const share = await ctx.call('POST', 'user/printer_deal/',
            { token: alice, form: 'flag=1&name=Plotter&code=HP DesignJet&mid=alice-desk-0001&remark=&color=1' });
        assert.equal(share.json.status, 1);
        assert.deepEqual(ids((await ctx.call('GET', 'user/printer', { token: alice })).json), [1001, share.json.id]);
        const bob = await ctx.login(...BOB);
        assert.ok((await ctx.json('GET', 'follow/printer', { token: bob })).some((p) => p.print_name === 'Plotter'));

        const withdraw = { token: alice, form: 'code=HP DesignJet&mid=alice-desk-0001' };
        assert.equal((await ctx.json('POST', 'user/printer_del/', withdraw)).status, 1);
        assert.deepEqual(ids((await ctx.call('GET', 'user/printer', { token: alice })).json), [1001]);
    });

    test('sharing the same driver and machine again updates the printer', async () => {
        const token = await ctx.login(...ALICE);
        const form = 'flag=1&name=Renamed&code=HP LaserJet Pro M404&mid=alice-desk-0001&remark=r&color=0';
        assert.equal((await ctx.call('POST', 'user/printer_deal/', { token, form })).json.id, 1001);
        const list = (await ctx.call('GET', 'user/printer', { token })).json;
        assert.deepEqual(list.map((p) => p.print_name), ['Renamed']);
    });

    for (const [name, path, form] of [
        ['a share without a name', 'user/printer_deal/', 'flag=1&name=&code=D&mid=M&remark=&color=0'],
        ['a withdrawal of a printer that is not shared', 'user/printer_del/', 'code=D&mid=M'],
        ['a withdrawal of another account\'s printer', 'user/printer_del/', 'code=Canon PIXMA G3010&mid=bob-desk-0002'],
    ]) {
        test(`${name} answers status 0`, async () => {
            const reply = await ctx.call('POST', path, { token: await ctx.login(...ALICE), form });
            assert.equal(reply.json.status, 0);
        });
    }
});

test('user/queryPrinterUser/?q= finds other accounts\' printers by owner, nick or printer name', async () => {
    const token = await ctx.login(...ALICE);
    const search = async (q) => ids(await ctx.json('GET', `user/queryPrinterUser/?q=${encodeURIComponent(q)}`,
        { token }));
    assert.deepEqual(await search('carol'), [1003]);
    assert.deepEqual(await search('inkjet'), [1002]);
    assert.deepEqual(await search('example.com'), [1002, 1003]);
    assert.deepEqual(await search('alice'), []);
    assert.deepEqual(await search(''), []);
});

describe('user/print_verify/ (asked by the printer host)', () => {
    // host, sender, expected status, expected vip
    const cases = [
        [BOB, 'alice@example.com', 1, 1], // alice follows bob; bob has quota left
        [ALICE, 'carol@example.com', 1, 0], // carol follows alice; alice has no quota limit
        [ALICE, 'bob@example.com', 1, 0], // same department
        [CAROL, 'alice@example.com', 2, 1], // same LAN, but carol's daily quota is 0
        [CAROL, 'dave@example.com', 2, 0], // white-listed, quota 0
        [BOB, 'carol@example.com', 0, 0], // no relation
        [BOB, 'zed@example.com', 0, 0], // unknown sender
    ];
    for (const [host, sender, status, vip] of cases) {
        test(`host ${host[0]}, sender ${sender}: status ${status}`, async () => {
            const token = await ctx.login(...host);
            const reply = await ctx.call('POST', 'user/print_verify/', { token, form: `email=${sender}` });
            assert.equal(reply.json.status, status);
            assert.equal(reply.json.vip, vip);
        });
    }

    test('the daily quota runs out after the permitted jobs', async () => {
        ctx.running.state.findUser('bob@example.com').daily_quota = 2;
        const token = await ctx.login(...BOB);
        const statuses = [];
        for (let i = 0; i < 3; ++i) {
            const reply = await ctx.json('POST', 'user/print_verify/', { token, form: 'email=alice@example.com' });
            statuses.push(reply.status);
        }
        assert.deepEqual(statuses, [1, 1, 2]);
    });
});

describe('printerpropconfig', () => {
    const value = Buffer.from(JSON.stringify({ duplex: 1 }), 'utf8').toString('base64');

    test('save (id 0 creates), list with configs and rel, update, delete', async () => {
        const token = await ctx.login(...ALICE);
        const empty = { status: 200, configs: [], rel: [] };
        assert.deepEqual(await ctx.json('GET', 'printerpropconfig/list', { token }), empty);

        const form = `id=0&name=Duplex&value=${encodeURIComponent(value)}`
            + '&last_suit_printer_driver=Canon PIXMA G3010&printer_id=1002';
        const created = await ctx.call('POST', 'printerpropconfig', { token, form });
        assert.equal(created.json.status, 201);
        const id = created.json.id;
        let list = (await ctx.call('GET', 'printerpropconfig/list', { token })).json;
        assert.deepEqual(list.configs,
            [{ id, name: 'Duplex', value, last_suit_printer_driver: 'Canon PIXMA G3010', printer_id: 1002 }]);
        assert.deepEqual(list.rel, [{ printer_id: 1002, config_id: id }]);

        // Without last_suit_printer_driver the stored driver stays.
        const update = { token, form: `id=${id}&name=Simplex&value=&printer_id=1002` };
        const updated = await ctx.call('POST', 'printerpropconfig', update);
        assert.equal(updated.json.status, 200);
        list = (await ctx.call('GET', 'printerpropconfig/list', { token })).json;
        assert.deepEqual(list.configs.map((c) => [c.name, c.value, c.last_suit_printer_driver]),
            [['Simplex', '', 'Canon PIXMA G3010']]);

        assert.equal((await ctx.call('DELETE', `printerpropconfig?id=${id}`, { token })).json.status, 200);
        assert.deepEqual(await ctx.json('GET', 'printerpropconfig/list', { token }), empty);
        assert.equal((await ctx.call('DELETE', `printerpropconfig?id=${id}`, { token })).json.status, 404);
    });

    test('configs are per account', async () => {
        const alice = await ctx.login(...ALICE);
        const own = { token: alice, form: 'id=0&name=A&value=&printer_id=1002' };
        const { id } = await ctx.json('POST', 'printerpropconfig', own);
        const bob = await ctx.login(...BOB);
        assert.deepEqual((await ctx.call('GET', 'printerpropconfig/list', { token: bob })).json.configs, []);
        const foreign = { token: bob, form: `id=${id}&name=B&value=&printer_id=1002` };
        assert.equal((await ctx.json('POST', 'printerpropconfig', foreign)).status, 404);
        assert.equal((await ctx.call('DELETE', `printerpropconfig?id=${id}`, { token: bob })).json.status, 404);
    });

    test('a save without a numeric id or printer id answers 400', async () => {
        const token = await ctx.login(...ALICE);
        for (const form of ['id=x&name=A&value=&printer_id=1', 'id=0&name=A&value=']) {
            assert.equal((await ctx.json('POST', 'printerpropconfig', { token, form })).status, 400, form);
        }
    });
});
